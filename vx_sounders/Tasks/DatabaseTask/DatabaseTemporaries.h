#ifndef DATABASE_TEMPORARIES_H
#define DATABASE_TEMPORARIES_H

#include "IOSSFactory.h"

// The database task owns the database's directories: at its start it
// removes there what replacements left when a power cut or a kill stopped
// them (FileIO::RemoveTemporaries), before anything reads or copies them.
// Every other task may be writing there meanwhile (the database task can
// restart alone); what a live writer holds stays.
namespace DatabaseTemporaries
{

// Both database roots and the record directories, each with what lies
// below it, both backups and their tag files (directories named by the
// environment; a value that names no such directory is passed over).
// Returns how many were removed.
unsigned Remove(IOSSFactory* Factory);

}

#endif
