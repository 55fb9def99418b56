// The Intel HEX worker on arbitrary text: it must never read past the text
// or write past the 64 KiB image, and every record it hands on for upload
// must be one the I2C write can carry and the boot loader can check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "os/process.h"
#include "powermicro/hex_worker.h"

namespace {

constexpr size_t IMAGE_SIZE = 65536;

class CCheckingUploader : public IHexRecordUploader {
public:
    uint16_t UploadRecord(const uint8_t* record, uint32_t count) override {
        uint8_t sum = 0;
        for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + record[i]);
        if (count < HEX_RECORD_OVERHEAD || count > HEX_RECORD_OVERHEAD + HEX_UPLOAD_MAX_DATA ||
            count != record[0] + HEX_RECORD_OVERHEAD || sum != 0 || record[3] == HEX_TYPE_END_OF_FILE) {
            __builtin_trap();
        }
        // Refusing now and then runs the worker's upload failure too.
        return ++m_Records % 7 == 0 ? 0xFFFF : 0;
    }

private:
    uint32_t m_Records = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    os::SetEnvironmentVariable("ZVFLASHLOG", "/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length: no terminator to lean on.
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(text.get(), data, size);
    std::unique_ptr<uint8_t[]> image(new uint8_t[IMAGE_SIZE]);
    RunHexWorker(text.get(), size, nullptr, image.get(), IMAGE_SIZE);

    CCheckingUploader uploader;
    RunHexWorker(text.get(), size, &uploader, nullptr, 0);
    return 0;
}
