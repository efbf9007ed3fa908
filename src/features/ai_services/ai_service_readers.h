#pragma once

#include "features/ai_services/ai_service_connection.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

// Strict readers of the AI-connection service's answers. Every fault throws
// AiServiceRepositoryException of kind protocol; keys are read in a fixed order and the first
// fault decides the message (the generic one, or the enumeration's own text).
namespace ovrel {

// Strict UTF-8, JSON, top-level object.
boost::json::object decodeAiServiceObject(QByteArrayView body);

// The required "items" array of a list answer; every element must be an object.
const boost::json::array &aiServiceItems(const boost::json::object &body);
const boost::json::object &aiServiceElement(const boost::json::value &element);
// The "id" text that a connection element must carry before its models are asked for.
QString aiServiceId(const boost::json::object &object);

// A connection object with `models` as its model list.
AiServiceConnection parseAiServiceConnection(const boost::json::object &object, QList<AiServiceModel> models);
AiServiceModel parseAiServiceModel(const boost::json::object &object);
// The "items" of a model list answer.
QList<AiServiceModel> parseAiServiceModelItems(const boost::json::object &body);
AiServiceModelPreview parseAiServiceModelPreview(const boost::json::object &object);

enum class AiServiceRunKind
{
    verification,
    modelDiscovery // also requires "discovered_model_count"
};
AiServiceRun parseAiServiceRun(const boost::json::object &object, AiServiceRunKind kind);

} // namespace ovrel
