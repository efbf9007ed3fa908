// The update library's answers: every decoding failure is the codec's own, nothing is allocated
// beyond the bytes at hand, and an asset read back after writing is the asset written.
#include "features/app_update/update_codec.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    try {
        successPayload(bytes);
    } catch (const UpdateLibraryException &) {
    }
    const auto attempt = [&](auto read) {
        UpdateCodecReader reader(bytes);
        try {
            read(reader);
        } catch (const UpdateLibraryException &) {
        }
    };
    attempt([](UpdateCodecReader &r) { r.updateInfo(); });
    attempt([](UpdateCodecReader &r) { r.downloadEvent(); });
    attempt([](UpdateCodecReader &r) { r.optional<UpdateInfo>([&] { return r.updateInfo(); }); });
    attempt([](UpdateCodecReader &r) {
        const ReleaseAsset asset = r.asset();
        UpdateCodecWriter writer;
        writer.asset(asset);
        UpdateCodecReader again(writer.bytes());
        fuzz::require(again.asset() == asset && again.remaining() == 0, "an asset survives a round trip");
    });
    return 0;
}
