#ifndef ZENTROPD_AVAHI_SERVICE_FILE_H
#define ZENTROPD_AVAHI_SERVICE_FILE_H

// The static Avahi service file that announces the unit's AMQP broker.

#include <string>

// "/etc/avahi/services/TslQpidNode.service", below the Avahi root of
// CPlatformPaths.
std::string AvahiServiceFilePath();

// Replaces Path, whole and durably, by the ten lines of the service file:
// 0, or the errno value of the step that failed (and a log line), the
// earlier file then left as it was.
int WriteAvahiServiceFile(const std::string& Path);

// The daemon's start: removes what a power cut or a kill left beside the
// file while replacing it (only this file's: the directory is Avahi's),
// then writes it (WriteAvahiServiceFile, whose result it gives).
int PublishAvahiServiceFile(const std::string& Path);

#endif
