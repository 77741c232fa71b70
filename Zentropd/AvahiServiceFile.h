#ifndef ZENTROPD_AVAHI_SERVICE_FILE_H
#define ZENTROPD_AVAHI_SERVICE_FILE_H

// The static Avahi service file that announces the unit's AMQP broker.

#include <string>

// "/etc/avahi/services/TslQpidNode.service", below the Avahi root of
// CPlatformPaths.
std::string AvahiServiceFilePath();

// Writes the ten lines of the service file to Path, replacing any old
// content; false (and a log line) when it cannot be written.
bool WriteAvahiServiceFile(const std::string& Path);

#endif
