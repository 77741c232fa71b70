/*
 * Converts message maps to AMQP bodies and back, and turns broker URLs and addresses into the
 * forms used to connect and to open links. Encoding recurses through ToValue. Decoding alternates
 * between MapFromValue and FromValue, which pass the nesting depth down and the first failure's
 * reason back up, so one bad entry refuses the whole message. The functions share no changing
 * state.
 */
#include "ProtonCodec.h"

#include <proton/codec/map.hpp>
#include <proton/codec/vector.hpp>
#include <proton/scalar.hpp>
#include <proton/types.hpp>
#include <proton/uuid.hpp>
#include <proton/value.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Messaging
{

namespace
{

// Recurses into maps and lists and copies each element. The casts choose the AMQP type: the
// variant keeps every unsigned width in 64 bits, so without them a VAR_UINT8 would go out as a
// ulong and arrive as VAR_UINT64.
proton::value ToValue(const Variant& From)
{
    switch (From.getType())
    {
    case VAR_VOID:
        return proton::value();
    case VAR_BOOL:
        return proton::value(From.asBool());
    case VAR_UINT8:
        return proton::value(static_cast<uint8_t>(From.asUnsigned()));
    case VAR_UINT16:
        return proton::value(static_cast<uint16_t>(From.asUnsigned()));
    case VAR_UINT32:
        return proton::value(static_cast<uint32_t>(From.asUnsigned()));
    case VAR_UINT64:
        return proton::value(static_cast<uint64_t>(From.asUnsigned()));
    case VAR_INT8:
        return proton::value(static_cast<int8_t>(From.asSigned()));
    case VAR_INT16:
        return proton::value(static_cast<int16_t>(From.asSigned()));
    case VAR_INT32:
        return proton::value(static_cast<int32_t>(From.asSigned()));
    case VAR_INT64:
        return proton::value(static_cast<int64_t>(From.asSigned()));
    case VAR_FLOAT:
        return proton::value(static_cast<float>(From.asDouble()));
    case VAR_DOUBLE:
        return proton::value(From.asDouble());
    case VAR_STRING:
        return proton::value(From.asString());
    case VAR_MAP:
    {
        std::map<std::string, proton::value> entries;
        for (const auto& entry : From.asMap())
        {
            entries[entry.first] = ToValue(entry.second);
        }
        return proton::value(entries);
    }
    case VAR_LIST:
    {
        // Proton encodes a vector of proton::value as an AMQP list, which may mix types; a vector
        // of a plain type would become an array, which FromValue refuses.
        std::vector<proton::value> elements;
        for (const Variant& element : From.asList())
        {
            elements.push_back(ToValue(element));
        }
        return proton::value(elements);
    }
    case VAR_UUID:
    {
        proton::uuid id;
        std::copy(From.asUuid().begin(), From.asUuid().end(), id.begin());
        return proton::value(id);
    }
    }
    return proton::value();
}

// Declared ahead because it and MapFromValue call each other.
bool FromValue(const proton::value& From, Variant& To, unsigned Depth, std::string& Error);

bool MapFromValue(const proton::value& From, Map& To, unsigned Depth, std::string& Error)
{
    // The body itself is level 1, so level 32 still passes and level 33 is refused before its
    // entries are extracted.
    if (Depth > c_MaxNestingDepth)
    {
        Error = "nested deeper than " + std::to_string(c_MaxNestingDepth) + " levels";
        return false;
    }
    // Keys are read as proton::value so that their type can be checked first. A symbol key is
    // refused, although a symbol is accepted as a value.
    std::map<proton::value, proton::value> entries;
    proton::get(From, entries);
    for (const auto& entry : entries)
    {
        if (entry.first.type() != proton::STRING)
        {
            Error = "map key is not a string";
            return false;
        }
        Variant value;
        // Depth goes on unchanged: a plain value adds no level, and FromValue adds one itself for
        // a map or list. On failure To keeps the entries converted so far, so callers pass a local
        // map.
        if (!FromValue(entry.second, value, Depth, Error))
        {
            return false;
        }
        To[proton::get<std::string>(entry.first)] = value;
    }
    return true;
}

bool FromValue(const proton::value& From, Variant& To, unsigned Depth, std::string& Error)
{
    switch (From.type())
    {
    case proton::NULL_TYPE:
        To = Variant();
        return true;
    case proton::BOOLEAN:
        To = Variant(proton::get<bool>(From));
        return true;
    case proton::UBYTE:
        To = Variant(proton::get<uint8_t>(From));
        return true;
    case proton::USHORT:
        To = Variant(proton::get<uint16_t>(From));
        return true;
    case proton::UINT:
        To = Variant(proton::get<uint32_t>(From));
        return true;
    case proton::ULONG:
        To = Variant(proton::get<uint64_t>(From));
        return true;
    case proton::BYTE:
        To = Variant(proton::get<int8_t>(From));
        return true;
    case proton::SHORT:
        To = Variant(proton::get<int16_t>(From));
        return true;
    case proton::INT:
        To = Variant(proton::get<int32_t>(From));
        return true;
    case proton::LONG:
        To = Variant(proton::get<int64_t>(From));
        return true;
    case proton::FLOAT:
        To = Variant(proton::get<float>(From));
        return true;
    case proton::DOUBLE:
        To = Variant(proton::get<double>(From));
        return true;
    case proton::STRING:
        To = Variant(proton::get<std::string>(From));
        return true;
    case proton::SYMBOL:
        // A symbol becomes VAR_STRING, so it would be encoded again as a string, not as a symbol.
        To = Variant(std::string(proton::get<proton::symbol>(From)));
        return true;
    case proton::UUID:
    {
        const proton::uuid id = proton::get<proton::uuid>(From);
        Uuid bytes;
        std::copy(id.begin(), id.end(), bytes.begin());
        To = Variant(bytes);
        return true;
    }
    case proton::MAP:
    {
        Map entries;
        if (!MapFromValue(From, entries, Depth + 1, Error))
        {
            return false;
        }
        To = Variant(entries);
        return true;
    }
    case proton::LIST:
    {
        // The same limit as in MapFromValue, checked here because lists are converted in place. A
        // list directly inside a level 32 container would be level 33 and is refused.
        if (Depth + 1 > c_MaxNestingDepth)
        {
            Error = "nested deeper than " + std::to_string(c_MaxNestingDepth) + " levels";
            return false;
        }
        std::vector<proton::value> elements;
        proton::get(From, elements);
        List converted;
        for (const proton::value& element : elements)
        {
            Variant value;
            if (!FromValue(element, value, Depth + 1, Error))
            {
                return false;
            }
            converted.push_back(value);
        }
        To = Variant(converted);
        return true;
    }
    default:
        // Timestamps, binaries and arrays, among others, end here.
        Error = "unsupported AMQP type " + proton::type_name(From.type());
        return false;
    }
}

}

proton::message EncodeProtonMessage(const Message& Message)
{
    proton::message encoded;
    encoded.body(ToValue(Variant(Message.getContent())));
    // Zero means no time-to-live, so the field is then left unset.
    if (Message.getTtlMs() != 0)
    {
        encoded.ttl(proton::duration(Message.getTtlMs()));
    }
    return encoded;
}

bool DecodeProtonMessage(const proton::message& Received, Message& Decoded, std::string& Error)
{
    // Proton reports conversion errors by throwing; here they become a false return with the
    // reason in Error.
    try
    {
        const proton::value& body = Received.body();
        if (body.type() != proton::MAP)
        {
            Error = "content is not a map";
            return false;
        }
        // Filled apart from Decoded, so a body that fails to convert leaves the caller's message
        // unchanged.
        Map content;
        if (!MapFromValue(body, content, 1, Error))
        {
            return false;
        }
        Decoded.setContent(content);
        Decoded.setTtlMs(static_cast<uint32_t>(Received.ttl().milliseconds()));
        return true;
    }
    catch (const std::exception& error)
    {
        Error = error.what();
        return false;
    }
}

std::string BrokerHostPort(const std::string& Url)
{
    static const std::string c_Prefix = "amqp:tcp:";
    std::string hostPort = Url.compare(0, c_Prefix.size(), c_Prefix) == 0 ? Url.substr(c_Prefix.size()) : Url;
    const size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size() ||
        hostPort.find_first_not_of("0123456789", colon + 1) != std::string::npos ||
        hostPort.find_first_of(" /;") != std::string::npos)
    {
        return std::string();
    }
    return hostPort;
}

std::string BrokerNodeAddress(const std::string& Address)
{
    const size_t options = Address.find(';');
    // Without a semicolon, options is npos and substr takes the whole address.
    std::string name = Address.substr(0, options);
    const size_t first = name.find_first_not_of(" \t");
    const size_t last = name.find_last_not_of(" \t");
    // A name of blanks only becomes empty; the test keeps npos out of substr, which would throw.
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    bool topic = false;
    if (options != std::string::npos)
    {
        std::string rest = Address.substr(options);
        // Spaces are dropped so that "type: topic" and "type:topic" both match;
        // c_TopicAddressOptions is written with the space.
        rest.erase(std::remove(rest.begin(), rest.end(), ' '), rest.end());
        topic = rest.find("type:topic") != std::string::npos;
    }
    // "Events" followed by c_TopicAddressOptions gives "/topic/Events"; a bare "Events" gives
    // "/queue/Events".
    return (topic ? "/topic/" : "/queue/") + name;
}

}
