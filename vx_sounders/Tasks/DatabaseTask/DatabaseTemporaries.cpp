/*
 * Sweeps leftover temporaries out of the places that environment variables name and adds up how
 * many went. Trees are swept first, each with all that lies below it, then the tag files. An unset
 * variable, or a value that DirectoryVariables refuses, is skipped without stopping the rest, and
 * a null factory gives 0.
 */
#include "DatabaseTemporaries.h"

#include "DirectoryVariables.h"
#include "FileReplace.h"

namespace DatabaseTemporaries
{

unsigned Remove(IOSSFactory* Factory)
{
    static const char* const TREES[] = {"NONPERSISTED_DATABASE_ROOT", "PERSISTED_DATABASE_ROOT",
                                        "DATABASE_DIR_SYSTEM_DATA",   "DATABASE_DIR_PING_PARAMETERS",
                                        "BACKUP1_ROOT",               "BACKUP2_ROOT"};
    static const char* const TAG_FILES[] = {"BACKUP_DATABASE_1_TAG_FILE", "BACKUP_DATABASE_2_TAG_FILE"};
    if (Factory == nullptr)
    {
        return 0;
    }
    unsigned removed = 0;
    for (const char* variable : TREES)
    {
        const char* tree = Factory->GetEnv(variable);
        // Never "/" or a relative path: the walk goes below it.
        if (tree != nullptr && DirectoryVariables::Refusal(tree) == nullptr)
        {
            removed += FileIO::RemoveTemporaries(tree, FileIO::TEMPORARIES_IN_TREE);
        }
    }
    // These variables name single files, so only that file's own temporaries are asked for, not a
    // walk below a directory.
    for (const char* variable : TAG_FILES)
    {
        const char* tag = Factory->GetEnv(variable);
        if (tag != nullptr && DirectoryVariables::Refusal(tag) == nullptr)
        {
            removed += FileIO::RemoveTemporaries(tag, FileIO::TEMPORARIES_OF_THE_FILE);
        }
    }
    return removed;
}

}
