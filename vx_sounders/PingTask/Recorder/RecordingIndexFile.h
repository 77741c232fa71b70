#ifndef RECORDING_INDEX_FILE_H
#define RECORDING_INDEX_FILE_H

// index.txt in the recording store: a long listing (as "ls -l" prints one)
// of the stored recordings of one product, made in this process from the
// directory and the files' status, never by a shell.

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace RecordingIndexFile
{

const char* const FILE_NAME = "index.txt";

struct ListingEntry_T
{
    std::string m_Name;
    struct stat m_Info;
};

// "drwxr-x---" and the like: the type letter and the nine permission
// letters with the set-id and sticky bits.
std::string ModeText(mode_t Mode);
// Month, day and time, or month, day and year for a time more than about
// six months before Now or after it.
std::string TimeText(time_t Time, time_t Now);
// One line per entry in the given order, with the columns of links, owner,
// group and size padded to their widest value; owner and group by name
// where the system knows it, else by number.
std::string FormatListing(const std::vector<ListingEntry_T>& Entries, time_t Now);

// The regular files of Store whose names match the wildcard Pattern (a
// leading '.' is never matched by a wildcard), sorted by the bytes of
// their names. 0, or the errno of reading the directory.
int ListMatching(const std::string& Store, const std::string& Pattern, std::vector<ListingEntry_T>& Entries);

// Rewrites Store/index.txt with the listing of the files matching Pattern
// (an empty file when none do). A link at that name is refused, never
// followed. 0, or the errno of the first failure.
int Write(const std::string& Store, const std::string& Pattern);

}

#endif
