#ifndef DATABASE_SETUP_H
#define DATABASE_SETUP_H

// The database trees of a database task under test in a temporary tree: the
// persisted root and two backup roots, each with PingParameters and
// SystemData, the tag file and reset marker variables, the task's own pipe
// as a FIFO and the error handler's pipe as a FIFO held by a reader.

#include "EventCodes.h"
#include "FifoReader.h"
#include "IOSSFactory.h"
#include "RecordFileWrite.h"
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace databasetest
{

inline std::string Nul(const std::string& Command)
{
    return Command + '\0';
}

// The database roots persisted, backup1 and backup2, each with
// PingParameters and SystemData, made in directory Base of Tree ("" for its
// top), and the variables that name them and the tag files.
inline void MakeDatabaseRoots(vxtest::TempTree& Tree, vxtest::EnvGuard& Env, const std::string& Base)
{
    const std::string at = Base.empty() ? Base : Base + "/";
    for (const char* root : {"persisted", "backup1", "backup2"})
    {
        Tree.MakeDir(at + root + "/PingParameters");
        Tree.MakeDir(at + root + "/SystemData");
    }
    Env.Set("PERSISTED_DATABASE_ROOT", Tree.Path(at + "persisted"));
    Env.Set("DATABASE_DIR_PING_PARAMETERS", Tree.Path(at + "persisted/PingParameters"));
    Env.Set("DATABASE_DIR_SYSTEM_DATA", Tree.Path(at + "persisted/SystemData"));
    Env.Set("BACKUP1_ROOT", Tree.Path(at + "backup1"));
    Env.Set("BACKUP2_ROOT", Tree.Path(at + "backup2"));
    Env.Set("BACKUP_DATABASE_1_TAG_FILE", Tree.Path(at + "backup1/TagFile.txt"));
    Env.Set("BACKUP_DATABASE_2_TAG_FILE", Tree.Path(at + "backup2/TagFile.txt"));
}

// The database task's trees in Tree, in place of the shared tree's record
// directories, and the variables that name them.
inline void LayOutDatabaseTrees(vxtest::TempTree& Tree, vxtest::EnvGuard& Env)
{
    for (const std::string& other : {Tree.SystemData(), Tree.PingParameters()})
    {
        if (::rmdir(other.c_str()) != 0)
        {
            throw std::runtime_error("rmdir " + other + ": " + std::strerror(errno));
        }
    }
    MakeDatabaseRoots(Tree, Env, "");
    Tree.MakeDir("reset");
    Env.Set("RESET_DATABASE_PATH", Tree.Path("reset"));
    Env.Set("RESET_DATABASE_FILENAME", "ResetDatabase");
}

// A record being made at Relative in Tree: 0 bytes, its writer (another
// process) holding its write lock. It is made elsewhere and locked before it
// takes its name, as a writer takes its own lock at once. Null when it could
// not be placed.
inline std::unique_ptr<vxtest::LockHolder> PlaceRecordBeingMade(vxtest::TempTree& Tree, const std::string& Relative)
{
    const std::string made = Tree.WriteFile("record-being-made", "");
    std::unique_ptr<vxtest::LockHolder> writer(new vxtest::LockHolder(made, vxtest::LockHolder::WRITE_LOCK));
    if (!writer->Held() || ::rename(made.c_str(), Tree.Path(Relative).c_str()) != 0)
    {
        return nullptr;
    }
    return writer;
}

// Writes Content over the file at Path in place, as a record's writer
// rewrites it (a display's change); false when it could not.
inline bool RewriteInPlace(const std::string& Path, const std::string& Content)
{
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(Content.data(), static_cast<std::streamsize>(Content.size()));
    out.close();
    return static_cast<bool>(out);
}

// A display's change as the receive task stores it at Path: the whole
// record, durably, through the record layer (in place where the record
// carries the in-place mark). 0, or the record layer's result (FailCode:
// its errno value).
inline KoraEventCode_T StoreAsADisplay(IOSSFactory& Factory, const std::string& Path, const std::string& Content,
                                       int& FailCode)
{
    RecordWrite_T write;
    write.m_Data = reinterpret_cast<const uint8_t*>(Content.data());
    write.m_Size = Content.size();
    write.m_Durable = true;
    FailCode = 0;
    return WriteWholeRecordFile(Factory, Path, FAILED_TO_CREATE_FILE_POINTER, "CDisplay", "::Store", write, FailCode);
}

class DatabaseSetup
{
public:
    DatabaseSetup()
    {
        m_Env.UseTree(m_Tree);
        m_Env.Set("IPC_LED_TASK", m_Tree.Path("no-led-task.fifo"));
        LayOutDatabaseTrees(m_Tree, m_Env);
        m_OwnPipe = m_Tree.Path("database.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_DATABASE_TASK", m_OwnPipe);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
    }

    // Record Name in directory Dir ("PingParameters", "SystemData") of Root
    // ("persisted", "backup1", "backup2").
    std::string Record(const std::string& Root, const std::string& Dir, const std::string& Name) const
    {
        return Root + "/" + Dir + "/" + Name;
    }
    void Write(const std::string& Root, const std::string& Dir, const std::string& Name, const std::string& Content)
    {
        m_Tree.WriteFile(Record(Root, Dir, Name), Content);
    }
    std::string Read(const std::string& Root, const std::string& Dir, const std::string& Name) const
    {
        return m_Tree.ReadFile(Record(Root, Dir, Name));
    }
    void Tag(const std::string& Root, const std::string& Counter) { m_Tree.WriteFile(Root + "/TagFile.txt", Counter); }
    // Every entry of Root (EntryKinds).
    std::map<std::string, char> KindsOf(const std::string& Root) const { return vxtest::EntryKinds(m_Tree.Path(Root)); }
    // The tag of Root, "" when it has none.
    std::string TagOf(const std::string& Root) const
    {
        return m_Tree.Exists(Root + "/TagFile.txt") ? m_Tree.ReadFile(Root + "/TagFile.txt") : "";
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::string m_OwnPipe;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
};

}

#endif
