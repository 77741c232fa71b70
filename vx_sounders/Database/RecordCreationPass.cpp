#include "RecordCreationPass.h"

#include <cerrno>

namespace
{

// The open pass of this thread (a task's loop), else null.
thread_local CRecordCreationPass* t_Open = nullptr;

}

CRecordCreationPass::CRecordCreationPass(std::chrono::milliseconds Budget)
    : m_Outer(t_Open), m_Left(Budget), m_Spent(0), m_Failed()
{
    t_Open = this;
}

CRecordCreationPass::~CRecordCreationPass()
{
    t_Open = m_Outer;
}

bool CRecordCreationPass::MayCreate(const std::string& Path, KoraEventCode_T* Refusal)
{
    const CRecordCreationPass* pass = t_Open;
    if (pass == nullptr)
    {
        return true;
    }
    KoraEventCode_T refusal = pass->m_Spent;
    for (const auto& failed : pass->m_Failed)
    {
        if (failed.first == Path)
        {
            refusal = failed.second;
            break;
        }
    }
    if (refusal != 0 && Refusal != nullptr)
    {
        *Refusal = refusal;
    }
    return refusal == 0;
}

void CRecordCreationPass::Created(const std::string& Path, KoraEventCode_T Code, Clock_T::duration Took)
{
    CRecordCreationPass* pass = t_Open;
    if (pass == nullptr)
    {
        return;
    }
    if (Code != 0)
    {
        pass->m_Failed.emplace_back(Path, Code);
    }
    pass->m_Left -= Took;
    if (pass->m_Left <= Clock_T::duration::zero() && pass->m_Spent == 0)
    {
        // The record is still missing, for the failure that used the budget
        // up or for want of time.
        pass->m_Spent = Code != 0 ? Code : static_cast<KoraEventCode_T>(ENOENT);
    }
}
