// Every AI-connection reader: whatever the service sends, only the client's own failure escapes.
#include "features/ai_services/ai_service_failures.h"
#include "features/ai_services/ai_service_readers.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    boost::json::object body;
    try {
        body = decodeAiServiceObject(fuzz::bytesOf(data, size));
    } catch (const AiServiceRepositoryException &) {
        return 0;
    }
    const auto attempt = [&](auto read) {
        try {
            read(body);
        } catch (const AiServiceRepositoryException &) {
        }
    };
    attempt([](const auto &o) { parseAiServiceConnection(o, {}); });
    attempt([](const auto &o) { parseAiServiceModel(o); });
    attempt([](const auto &o) { parseAiServiceModelItems(o); });
    attempt([](const auto &o) { parseAiServiceModelPreview(o); });
    attempt([](const auto &o) { parseAiServiceRun(o, AiServiceRunKind::verification); });
    attempt([](const auto &o) { parseAiServiceRun(o, AiServiceRunKind::modelDiscovery); });
    attempt([](const auto &o) {
        for (const boost::json::value &element : aiServiceItems(o))
            parseAiServiceConnection(aiServiceElement(element), {});
    });
    attempt([](const auto &o) { aiServiceId(o); });
    return 0;
}
