/*
 * Reads typed fields out of message maps and renders message contents as text. Each
 * GetMessageField overload finds its key through FindField and returns false, leaving the caller's
 * value untouched, when the key is missing or the type does not fit. Integers go through
 * GetSameWidth and floating values through GetDouble; the other overloads check the type
 * themselves. For text, DecodeMessage hands the content to _DecodeVariant, which calls itself for
 * nested maps and lists. No state is kept between calls.
 */
#include "MessageHandlerUtils.h"

#include "ELADebug.h"

#include <sstream>

using Messaging::Map;
using Messaging::Variant;

namespace
{

// The variant under Key, or null when the key is missing.
const Variant* FindField(const Map& Message, const std::string& Key)
{
    // The returned pointer leads into the map itself, so it is good only while the map lives and
    // the entry stays.
    Map::const_iterator found = Message.find(Key);
    return found == Message.end() ? nullptr : &found->second;
}

// Reads an unsigned field of one width: the unsigned type as it is, the
// signed type of the same width as its bit pattern; nothing across widths.
template <typename T>
bool GetSameWidth(const Map& Message, const std::string& Key, T& Value, Messaging::VariantType UnsignedType,
                  Messaging::VariantType SignedType, const char* WrongTypeFormat)
{
    const Variant* field = FindField(Message, Key);
    if (field == nullptr)
    {
        return false;
    }
    if (field->getType() == UnsignedType)
    {
        Value = static_cast<T>(field->asUnsigned());
        return true;
    }
    if (field->getType() == SignedType)
    {
        // A negative value wraps into the unsigned type: an int8 field of -1 read as unsigned char
        // gives 255.
        Value = static_cast<T>(field->asSigned());
        return true;
    }
    // Only the 8-bit and 16-bit overloads pass a format; with null a wrong type is refused
    // silently. The format must take a string and then an unsigned. A missing key is not logged in
    // either case.
    if (WrongTypeFormat != nullptr)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "GetMessageField", WrongTypeFormat, Key.c_str(),
                   static_cast<unsigned>(field->getType()));
    }
    return false;
}

// Demands exactly Type: a float field is not read into a double, nor a double field into a float.
template <typename T>
bool GetDouble(const Map& Message, const std::string& Key, T& Value, Messaging::VariantType Type)
{
    const Variant* field = FindField(Message, Key);
    if (field == nullptr || field->getType() != Type)
    {
        return false;
    }
    Value = static_cast<T>(field->asDouble());
    return true;
}

}

bool MessageHandlerUtils::GetMessageField(const Map& Message, const std::string& Key, std::string& Value)
{
    const Variant* field = FindField(Message, Key);
    if (field == nullptr || field->getType() != Messaging::VAR_STRING)
    {
        return false;
    }
    Value = field->asString();
    return true;
}

// Width counts, not value: a uint16 field holding 5 is refused although it would fit.
bool MessageHandlerUtils::GetMessageField(const Map& Message, const std::string& Key, unsigned char& Value)
{
    return GetSameWidth(Message, Key, Value, Messaging::VAR_UINT8, Messaging::VAR_INT8,
                        "MessageHandlerUtils::GetMessageField(uint8):%s wrong type:%u");
}

bool MessageHandlerUtils::GetMessageField(const Map& Message, const std::string& Key, unsigned short& Value)
{
    return GetSameWidth(Message, Key, Value, Messaging::VAR_UINT16, Messaging::VAR_INT16,
                        "MessageHandlerUtils::GetMessageField(uint16):%s wrong type:%u");
}

// Integers 0 and 1 are not taken as bool.
bool MessageHandlerUtils::GetMessageField(const Map& Message, const std::string& Key, bool& Value)
{
    const Variant* field = FindField(Message, Key);
    if (field == nullptr || field->getType() != Messaging::VAR_BOOL)
    {
        return false;
    }
    Value = field->asBool();
    return true;
}

bool MessageHandlerUtils::GetMessageField(const Map& Message, const std::string& Key, float& Value)
{
    return GetDouble(Message, Key, Value, Messaging::VAR_FLOAT);
}

bool MessageHandlerUtils::GetMessageField(const Map& Message, const std::string& Key, double& Value)
{
    return GetDouble(Message, Key, Value, Messaging::VAR_DOUBLE);
}

bool MessageHandlerUtils::GetMessageField(const Map& Message, const std::string& Key, unsigned int& Value)
{
    return GetSameWidth(Message, Key, Value, Messaging::VAR_UINT32, Messaging::VAR_INT32, nullptr);
}

bool MessageHandlerUtils::GetMessageField(const Map& Message, const std::string& Key, int& Value)
{
    // Fetched as unsigned bits and converted at the end, so a uint32 field of 4294967295 comes out
    // as -1. Value is written only on success.
    unsigned int bits = 0;
    if (!GetSameWidth(Message, Key, bits, Messaging::VAR_UINT32, Messaging::VAR_INT32, nullptr))
    {
        return false;
    }
    Value = static_cast<int>(bits);
    return true;
}

bool MessageHandlerUtils::GetMessageField(const Map& Message, const std::string& Key, unsigned long long& Value)
{
    return GetSameWidth(Message, Key, Value, Messaging::VAR_UINT64, Messaging::VAR_INT64, nullptr);
}

// Replaces the caller's whole list. The elements remain variants of whatever type they have, so
// the caller must check each one.
bool MessageHandlerUtils::GetMessageField(const Map& Message, const std::string& Key,
                                          std::list<Messaging::Variant>& Value)
{
    const Variant* field = FindField(Message, Key);
    if (field == nullptr || field->getType() != Messaging::VAR_LIST)
    {
        return false;
    }
    Value = field->asList();
    return true;
}

// The fields are read in order, so when only the name is missing the result is false but
// SystemFunction has already been overwritten.
bool MessageHandlerUtils::GetMessageDetails(const Map& Message, std::string& SystemFunction, std::string& Name)
{
    return GetMessageField(Message, c_SystemFunctionField, SystemFunction) &&
           GetMessageField(Message, c_NameField, Name);
}

// A map holding a = 1 and b = the list of true and 2 becomes "[a -> 1, b -> (true 2)]". Strings
// are neither quoted nor escaped, so the text is for reading and cannot be parsed back reliably.
std::string QPIDUtils::_DecodeVariant(const Variant& Value)
{
    switch (Value.getType())
    {
    case Messaging::VAR_VOID:
        return "VOID";
    case Messaging::VAR_BOOL:
        return Value.asBool() ? "true" : "false";
    case Messaging::VAR_UINT8:
    case Messaging::VAR_UINT16:
    case Messaging::VAR_UINT32:
    case Messaging::VAR_UINT64:
        return std::to_string(Value.asUnsigned());
    case Messaging::VAR_INT8:
    case Messaging::VAR_INT16:
    case Messaging::VAR_INT32:
    case Messaging::VAR_INT64:
        return std::to_string(Value.asSigned());
    case Messaging::VAR_FLOAT:
    case Messaging::VAR_DOUBLE:
    {
        // Default stream formatting keeps six significant digits: 1234567.0 prints as 1.23457e+06.
        std::ostringstream text;
        text << Value.asDouble();
        return text.str();
    }
    case Messaging::VAR_STRING:
        return Value.asString();
    case Messaging::VAR_MAP:
    {
        std::string text = "[";
        bool first = true;
        for (const auto& entry : Value.asMap())
        {
            // The separator goes before every entry but the first, so an empty map gives "[]".
            text += first ? "" : ", ";
            first = false;
            text += entry.first + " -> " + _DecodeVariant(entry.second);
        }
        return text + "]";
    }
    case Messaging::VAR_LIST:
    {
        std::string text = "(";
        bool first = true;
        for (const Variant& element : Value.asList())
        {
            text += first ? "" : " ";
            first = false;
            text += _DecodeVariant(element);
        }
        return text + ")";
    }
    case Messaging::VAR_UUID:
        return "UUID";
    }
    // Reached only for a type value that no case names; its number is printed instead.
    return "?? " + std::to_string(static_cast<unsigned>(Value.getType()));
}

// Renders the content only; other parts of the message do not appear in the text.
std::string QPIDUtils::DecodeMessage(const Messaging::Message& Message)
{
    return _DecodeVariant(Variant(Message.getContent()));
}
