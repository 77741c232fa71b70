/*
 * Builds the record through the base adapter, passing nothing beyond the factory.
 */
#include "Ruved4ServiceInfoMessage.h"

CRuved4ServiceInfoMessage::CRuved4ServiceInfoMessage(IOSSFactory* Factory) : CRuved4RecordMessage(Factory) {}
