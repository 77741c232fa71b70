#ifndef MESSLANE_MESSAGING_TYPES_H
#define MESSLANE_MESSAGING_TYPES_H

// The value and message types of the messaging library's public interface:
// a variant with the type numbers programs already store and compare
// (VAR_VOID 0 to VAR_UUID 15), maps with string keys, lists, and a message
// that carries one map and its time-to-live.

#include <stdint.h>

#include <array>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace Messaging
{

enum VariantType
{
    VAR_VOID = 0,
    VAR_BOOL = 1,
    VAR_UINT8 = 2,
    VAR_UINT16 = 3,
    VAR_UINT32 = 4,
    VAR_UINT64 = 5,
    VAR_INT8 = 6,
    VAR_INT16 = 7,
    VAR_INT32 = 8,
    VAR_INT64 = 9,
    VAR_FLOAT = 10,
    VAR_DOUBLE = 11,
    VAR_STRING = 12,
    VAR_MAP = 13,
    VAR_LIST = 14,
    VAR_UUID = 15,
};

class Variant;
typedef std::map<std::string, Variant> Map;
typedef std::list<Variant> List;
typedef std::array<uint8_t, 16> Uuid;

class Variant
{
public:
    typedef Messaging::Map Map;
    typedef Messaging::List List;

    Variant() : m_Type(VAR_VOID), m_Unsigned(0) {}
    Variant(bool Value) : m_Type(VAR_BOOL), m_Unsigned(Value ? 1 : 0) {}
    Variant(uint8_t Value) : m_Type(VAR_UINT8), m_Unsigned(Value) {}
    Variant(uint16_t Value) : m_Type(VAR_UINT16), m_Unsigned(Value) {}
    Variant(uint32_t Value) : m_Type(VAR_UINT32), m_Unsigned(Value) {}
    Variant(uint64_t Value) : m_Type(VAR_UINT64), m_Unsigned(Value) {}
    Variant(int8_t Value) : m_Type(VAR_INT8), m_Signed(Value) {}
    Variant(int16_t Value) : m_Type(VAR_INT16), m_Signed(Value) {}
    Variant(int32_t Value) : m_Type(VAR_INT32), m_Signed(Value) {}
    Variant(int64_t Value) : m_Type(VAR_INT64), m_Signed(Value) {}
    Variant(float Value) : m_Type(VAR_FLOAT), m_Double(Value) {}
    Variant(double Value) : m_Type(VAR_DOUBLE), m_Double(Value) {}
    Variant(const std::string& Value) : m_Type(VAR_STRING), m_Unsigned(0), m_String(Value) {}
    Variant(const char* Value) : m_Type(VAR_STRING), m_Unsigned(0), m_String(Value) {}
    Variant(const Map& Value) : m_Type(VAR_MAP), m_Unsigned(0), m_pMap(std::make_shared<const Map>(Value)) {}
    Variant(const List& Value) : m_Type(VAR_LIST), m_Unsigned(0), m_pList(std::make_shared<const List>(Value)) {}
    Variant(const Uuid& Value) : m_Type(VAR_UUID), m_Unsigned(0), m_Uuid(Value) {}

    VariantType getType() const { return m_Type; }
    bool isVoid() const { return m_Type == VAR_VOID; }

    // The stored value as its own type; the caller checks getType first.
    bool asBool() const { return m_Unsigned != 0; }
    uint64_t asUnsigned() const { return m_Unsigned; }  // VAR_UINT8 to VAR_UINT64
    int64_t asSigned() const { return m_Signed; }       // VAR_INT8 to VAR_INT64
    double asDouble() const { return m_Double; }        // VAR_FLOAT, VAR_DOUBLE
    const std::string& asString() const { return m_String; }
    const Map& asMap() const;
    const List& asList() const;
    const Uuid& asUuid() const { return m_Uuid; }

    bool operator==(const Variant& Other) const;
    bool operator!=(const Variant& Other) const { return !(*this == Other); }

private:
    VariantType m_Type;
    union
    {
        uint64_t m_Unsigned;
        int64_t m_Signed;
        double m_Double;
    };
    std::string m_String;
    // Maps and lists are shared and never changed after construction, so
    // copies of a large message are cheap.
    std::shared_ptr<const Map> m_pMap;
    std::shared_ptr<const List> m_pList;
    Uuid m_Uuid{};
};

// One broker message: its content map and how long the broker may keep it.
class Message
{
public:
    Message() : m_TtlMs(0) {}
    explicit Message(const Map& Content, uint32_t TtlMs = 0) : m_Content(Content), m_TtlMs(TtlMs) {}

    const Map& getContent() const { return m_Content; }
    void setContent(const Map& Content) { m_Content = Content; }
    uint32_t getTtlMs() const { return m_TtlMs; }     // 0: no time-to-live
    void setTtlMs(uint32_t TtlMs) { m_TtlMs = TtlMs; }

private:
    Map m_Content;
    uint32_t m_TtlMs;
};

}

#endif
