/*
 * Adds only an empty qualifier; the base classes do the gathering.
 */
#include "UnitInfo.h"

CUnitInfo::CUnitInfo() {}

CUnitInfo::~CUnitInfo() {}

const char* CUnitInfo::GetVersionQualifier() const
{
    return "";
}
