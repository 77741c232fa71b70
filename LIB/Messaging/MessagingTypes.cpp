/*
 * Gives read access to a variant's map or list, with a shared empty one where none is held, and
 * compares variants by type before content.
 */
#include "MessagingTypes.h"

namespace Messaging
{

const Map& Variant::asMap() const
{
    static const Map empty;
    return m_pMap ? *m_pMap : empty;
}

const List& Variant::asList() const
{
    static const List empty;
    return m_pList ? *m_pList : empty;
}

bool Variant::operator==(const Variant& Other) const
{
    if (m_Type != Other.m_Type)
    {
        return false;
    }
    switch (m_Type)
    {
    case VAR_VOID:
        return true;
    case VAR_FLOAT:
    case VAR_DOUBLE:
        return m_Double == Other.m_Double;
    case VAR_STRING:
        return m_String == Other.m_String;
    case VAR_MAP:
        return asMap() == Other.asMap();
    case VAR_LIST:
        return asList() == Other.asList();
    case VAR_UUID:
        return m_Uuid == Other.m_Uuid;
    // Bool and the integers compare as the union's 64 bits; signed values work too, as both sides
    // have the same type here.
    default:
        return m_Unsigned == Other.m_Unsigned;
    }
}

}
