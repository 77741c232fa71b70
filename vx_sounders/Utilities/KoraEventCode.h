#ifndef KORA_EVENT_CODE_H
#define KORA_EVENT_CODE_H

#include <cstdint>

// Result and event code of all sounder code: 0 success, negative codes from
// the event table (EventCodes.h), positive values are errno numbers.
typedef int32_t KoraEventCode_T;

#endif
