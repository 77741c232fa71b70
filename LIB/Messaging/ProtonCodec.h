#ifndef MESSLANE_PROTON_CODEC_H
#define MESSLANE_PROTON_CODEC_H

// Our message maps to and from AMQP 1.0 message bodies (an AMQP map with
// string keys), and broker URLs and addresses to what the broker expects.

#include "MessagingTypes.h"

#include <proton/message.hpp>

#include <string>

namespace Messaging
{

// Maps and lists nested deeper than this in a received body are refused, so
// a peer cannot exhaust the receiving task's stack.
const unsigned c_MaxNestingDepth = 32;

proton::message EncodeProtonMessage(const Message& Message);
// False (with the reason in Error) when the body is not a map with string
// keys, holds a type we do not carry, or nests too deep.
bool DecodeProtonMessage(const proton::message& Received, Message& Decoded, std::string& Error);

// "amqp:tcp:HOST:PORT" or "HOST:PORT" as "HOST:PORT"; empty when neither.
std::string BrokerHostPort(const std::string& Url);
// "NAME; {... node : {type: topic} ...}" as "/topic/NAME", any other
// address as "/queue/NAME" (NAME: the text before the options, trimmed).
std::string BrokerNodeAddress(const std::string& Address);

}

#endif
