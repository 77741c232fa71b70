/*
 * Turns the encoded type name into readable form once, at construction, and logs that stored text
 * with the object's address, both when the object is built and when it goes.
 */
#include "Destroyable.h"

#include "ELADebug.h"

#include <cxxabi.h>

#include <cstdlib>

namespace
{

std::string Demangled(const char* Name)
{
    if (Name == nullptr)
    {
        return std::string();
    }
    int status = -1;
    char* demangled = abi::__cxa_demangle(Name, nullptr, nullptr, &status);
    std::string result = status == 0 && demangled != nullptr ? demangled : Name;
    // The demangler allocates its result with malloc, hence free; free accepts the null a failed
    // call leaves.
    std::free(demangled);
    return result;
}

}

CDestroyable::CDestroyable(const char* Name) : m_Name(Demangled(Name))
{
    ELADebugEx(ELA_INFO, __FILE__, __LINE__, "CDestroyable", "Constructing Singleton %s, 0x%p", m_Name.c_str(),
               static_cast<void*>(this));
}

CDestroyable::~CDestroyable()
{
    ELADebugEx(ELA_INFO, __FILE__, __LINE__, "~CDestroyable", "Destructing Singleton %s, 0x%p", m_Name.c_str(),
               static_cast<void*>(this));
}
