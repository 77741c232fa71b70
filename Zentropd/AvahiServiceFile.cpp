#include "AvahiServiceFile.h"

#include "BrimworkFile.h"
#include "ELADebug.h"
#include "PlatformPaths.h"

#include <sys/types.h>

#include <string>

namespace
{

// As printf would write it: "%%h" becomes the "%h" that the Avahi daemon
// replaces by the host name.
const char* const c_ServiceFileTemplate =
    "<?xml version=\"1.0\" standalone='no'?><!--*-nxml-*-->\n"
    "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
    "<service-group>\n"
    "<name replace-wildcards=\"yes\">%%h</name>\n"
    "<service>\n"
    "<type>_amqp._tcp</type>\n"
    "<port>5672</port>\n"
    "<txt-record>tessaline=true</txt-record>\n"
    "</service>\n"
    "</service-group>\n";
const mode_t c_ServiceFileMode = 0644;

}

std::string AvahiServiceFilePath()
{
    return CPlatformPaths::Path(CPlatformPaths::ROOT_AVAHI, "/services/TslQpidNode.service");
}

int WriteAvahiServiceFile(const std::string& Path)
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_CreateAvahiServiceFile", "creating file:%s", Path.c_str());
    std::string text(c_ServiceFileTemplate);
    for (size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
    {
        text.erase(at, 1);
    }
    // Replaced whole and durably: the daemon never loads a file cut short by
    // a full disk, a write that fails leaves the earlier file, and anything
    // but a regular file at the path (a link, a FIFO, a directory) is
    // refused and left as it is. Readable by the daemon's own user, as a
    // file made by fopen is.
    FileIO::ReplaceOptions_T options;
    options.m_Mode = c_ServiceFileMode;
    const int error = BrimworkFile::Replace({__FILE__, __LINE__, "_CreateAvahiServiceFile"}, "Service file", Path,
                                            text.data(), text.size(), options);
    if (error != 0)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_CreateAvahiServiceFile", "Failed to create %s", Path.c_str());
    }
    return error;
}

int PublishAvahiServiceFile(const std::string& Path)
{
    FileIO::RemoveTemporaries(Path, FileIO::TEMPORARIES_OF_THE_FILE);
    return WriteAvahiServiceFile(Path);
}
