#ifndef BRIMWORK_DESTROYABLE_H
#define BRIMWORK_DESTROYABLE_H

// CDestroyable: the base of every singleton; logs the construction and the
// destruction of each singleton object by its class name.

#include <string>

class CDestroyable
{
public:
    // Name is a type name as type information encodes it ("9CUnitInfo"),
    // kept demangled ("CUnitInfo"); a name that does not demangle is kept
    // as it is.
    explicit CDestroyable(const char* Name);
    virtual ~CDestroyable();

    const std::string& SingletonName() const { return m_Name; }

private:
    std::string m_Name;
};

#endif
