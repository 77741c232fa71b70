#ifndef RECORD_FILE_WRITE_H
#define RECORD_FILE_WRITE_H

// File handling shared by the binary and the text records.

#include "IOSSFactory.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"

#include <functional>
#include <string>

// Directory and path of a record file: the value of DirectoryVariable
// joined with FileName. NO_FACTORY_PRESENT without a factory,
// NO_ROOT_DIR_ENVVAR_PRESENT when the variable is unset (or null), EINVAL
// when FileName is not a plain name (empty, "/" or ".."), else 0; Directory
// and Path are set only on success.
KoraEventCode_T MakeRecordFilePath(IOSSFactory* Factory, const char* DirectoryVariable, const std::string& FileName,
                                   std::string& Directory, std::string& Path);

// Writes a record file whole. The file is opened without O_TRUNC (the file
// object takes the write lock first) and Write puts the new contents from
// its start, returning the length the file keeps, or a negative value when
// a write failed. The file is then cut to that length. After a failed write
// it is emptied instead, so no reader ever takes a mix of new and old
// bytes, and FailCode gets the file object's error code (the caller logs).
// Results: NoFileResult when no file object could be made, the file
// object's error code when it could not be opened,
// FAILED_TO_WRITE_FILE_CONTENTS after a failed write, else 0.
KoraEventCode_T WriteWholeRecordFile(IOSSFactory& Factory, const std::string& Path, KoraEventCode_T NoFileResult,
                                     const std::function<long(IOSSFile&)>& Write, int& FailCode);

#endif
