#ifndef ZENTROPD_AVAHI_SERVICE_FILE_H
#define ZENTROPD_AVAHI_SERVICE_FILE_H

// The static Avahi service file that announces the unit's AMQP broker.

#include <string>

// "/etc/avahi/services/TslQpidNode.service", below the Avahi root of
// CPlatformPaths.
std::string AvahiServiceFilePath();

// Replaces Path, whole and durably, by the ten lines of the service file;
// false (and a log line) when it cannot be written, the earlier file then
// left as it was.
bool WriteAvahiServiceFile(const std::string& Path);

// The daemon's start: removes what a power cut or a kill left beside the
// file while replacing it (only this file's: the directory is Avahi's),
// then writes it (WriteAvahiServiceFile).
bool PublishAvahiServiceFile(const std::string& Path);

#endif
