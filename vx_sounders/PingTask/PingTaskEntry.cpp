/*
 * Picks the ping task class that serves the unit's product and runs it. Run registers the
 * error-status record, asks for the product type, reads the element argument and hands both to
 * CreateTask, which looks the type up in TASK_CHOICES and calls that row's maker. A null task ends
 * the program with status 1 before the shared start sequence is entered.
 */
#include "PingTaskEntry.h"

#include "DatabaseErrorStatusMessage.h"
#include "DecimalText.h"
#include "EventCodes.h"
#include "PingTaskLumeko.h"
#include "PingTaskVX100.h"
#include "PingTaskVX370_470.h"
#include "PingTaskVX570.h"

#include <string>

namespace
{

const char* const FUNCTION_MAIN = "PingTask main()";
const char* const NO_TASK_TEXT = "NO PING TASK ASSIGNED CHECK PRODUCTION ID";
const uint8_t LAST_VX570_ELEMENT = 2;
// Code of the invalid-element line (EINVAL).
const int INVALID_ELEMENT_CODE = 22;

// One signature lets the table hold every maker, so three of them ignore the element. The object
// returned belongs to the caller.
typedef IKoraTask* (*MakeTask_T)(IOSSFactory* Factory, uint8_t Element);

IKoraTask* MakeVX100(IOSSFactory* Factory, uint8_t)
{
    return new PingTaskVX100(Factory);
}

IKoraTask* MakeLumeko(IOSSFactory* Factory, uint8_t)
{
    return new PingTaskLumeko(Factory);
}

IKoraTask* MakeVX370_470(IOSSFactory* Factory, uint8_t)
{
    return new PingTaskVX370_470(Factory);
}

IKoraTask* MakeVX570(IOSSFactory* Factory, uint8_t Element)
{
    return new PingTaskVX570(Factory, Element);
}

// The product families and the task class of each.
struct TaskChoice_T
{
    uint32_t m_Types;          // bit n: product type n
    const char* m_LaunchText;  // logged before the task is made
    bool m_LaunchNamesElement; // the element follows the launch text
    MakeTask_T m_Make;
};

// No product stands in two rows, so their order does not matter; a new row must keep to that, as
// the first match wins.
const TaskChoice_T TASK_CHOICES[] = {
    {(1u << PRODUCT_TYPE_QUARRO) | (1u << PRODUCT_TYPE_SKELDA) | (1u << PRODUCT_TYPE_SKELDA7) |
         (1u << PRODUCT_TYPE_VX100) | (1u << PRODUCT_TYPE_VX200),
     "Launching VX100/SKD/QUARRO PINGTASK", false, MakeVX100},
    {(1u << PRODUCT_TYPE_VX370) | (1u << PRODUCT_TYPE_VX470), "Launching VX370 / 450 PINGTASK", false, MakeVX370_470},
    {1u << PRODUCT_TYPE_VX570, "Launching VX570 PINGTASK for transducer element ", true, MakeVX570},
    {1u << PRODUCT_TYPE_LUMEKO, "Launching Lumeko PINGTASK ", false, MakeLumeko},
};

void Log(IOSSFactory* Factory, int Code, const std::string& Text)
{
    Factory->SendEvent(EVENT_LEVEL_INFORMATION, Code, FUNCTION_MAIN, Text.c_str());
}

}

namespace PingTaskEntry
{

uint8_t ElementArgument(VXSounderType_T Type, int Argc, const char* const* Argv)
{
    const int ONE_ARGUMENT = 2;  // the program's name and the element
    uint32_t value = 0;
    // Argv[1] is parsed last, once Argc and Argv show that it exists.
    if (Type != PRODUCT_TYPE_VX570 || Argc != ONE_ARGUMENT || Argv == nullptr ||
        !DecimalText::ParseUInt32(Argv[1], value))
    {
        return 0;
    }
    // 300 becomes 300 - 256 = 44, which CreateTask refuses.
    return static_cast<uint8_t>(value & 0xFFu);
}

std::unique_ptr<IKoraTask> CreateTask(IOSSFactory* Factory, VXSounderType_T Type, uint8_t Element)
{
    if (Factory == nullptr)
    {
        return nullptr;
    }
    // Checked before the table, since the VX570 row itself takes any element. Both the reason and
    // the general no-task line are logged.
    if (Type == PRODUCT_TYPE_VX570 && Element > LAST_VX570_ELEMENT)
    {
        Log(Factory, INVALID_ELEMENT_CODE,
            "VX570 PingTask was passed invalid transducer element: " + std::to_string(Element));
        Log(Factory, SUCCESS, NO_TASK_TEXT);
        return nullptr;
    }
    // The range test guards the shift, which is undefined for a negative or too large count. A
    // type outside the range gives 0, which matches no row and so ends at the no-task line.
    const uint32_t typeBit = Type > PRODUCT_TYPE_UNKNOWN && Type <= PRODUCT_TYPE_VX570 ? 1u << Type : 0;
    for (const TaskChoice_T& row : TASK_CHOICES)
    {
        if ((row.m_Types & typeBit) != 0)
        {
            Log(Factory, SUCCESS, row.m_LaunchNamesElement ? row.m_LaunchText + std::to_string(Element)
                                                           : std::string(row.m_LaunchText));
            return std::unique_ptr<IKoraTask>(row.m_Make(Factory, Element));
        }
    }
    Log(Factory, SUCCESS, NO_TASK_TEXT);
    return nullptr;
}

KoraTaskStartOptions_T StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create Ping Task";
    options.m_NoPidFunction = FUNCTION_MAIN;
    return options;
}

int Run(IOSSFactory* Factory, int Argc, char** Argv)
{
    // Declared before the task so that it is destroyed after it: the factory is given its address.
    CDatabaseErrorStatusMessage errorStatus(Factory);
    Factory->SetDBErrorStatusMessageInterface(&errorStatus);
    const VXSounderType_T type = SounderInfo::GetSounderType(Factory);
    const uint8_t element = ElementArgument(type, Argc, Argv);
    std::unique_ptr<IKoraTask> task = CreateTask(Factory, type, element);
    if (task == nullptr)
    {
        return 1;
    }
    // The task is only lent here; the unique_ptr deletes it when Run returns.
    return RunKoraTask(Factory, task.get(), StartOptions());
}

}
