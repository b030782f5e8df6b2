// The profile blob: its parser, the load of the configuration, and the placeholders in its texts.
#include "common/byte_cursor.h"
#include "common/os/system.h"
#include "config/profile_blob.h"
#include "config/profile_config.h"
#include "config/profile_text.h"
#include "tests/fuzz/target.h"

namespace {

struct Record {
    ProfileItemKey key;
    ByteSpan encoded;
};

// Each record is a little-endian key, a little-endian length and that many bytes, so a value of 4
// bytes gives an `encoded` of 12, header included. The spans point into `blob`, which has to
// outlive them. Run walks a blob only after ProfileLoad has taken it.
std::vector<Record> RecordsOf(ByteSpan blob) {
    std::vector<Record> records;
    for (ByteReader reader(blob); reader.Remaining() != 0;) {
        const size_t start = reader.Position();
        const ProfileItemKey key = reader.U32Le();
        reader.Skip(reader.U32Le());
        records.push_back({key, blob.subspan(start, reader.Position() - start)});
    }
    return records;
}

bool Run(ByteSpan blob) {
    ProfileConfig config;
    ProfileReadConfig(blob, config);
    ProfileStorePtr store;
    if (ProfileLoad(blob.data(), Size32(blob), Out(store)) != 0) return false;

    // The parity of the size picks the language, so no byte of the input is spent on it: 40 bytes
    // give English, 41 Chinese.
    ProfileSetLanguage(blob.size() % 2 == 0 ? KV_LANG_ENGLISH : KV_LANG_SIMPLIFIED_CHINESE, store.get());
    // Each record is read in three ways, whatever it holds. The results are dropped, so a getter
    // that refuses a record does not fail the run.
    for (const Record& record : RecordsOf(blob)) {
        u32 number = 0;
        ProfileGetU32(store.get(), record.key, &number);
        FetchOutput([&](u8* out, u32* len) { return ProfileGetBinary(store.get(), record.key, out, len); });
        FetchOutput<char>([&](char* out, u32* len) { return ProfileGetString(store.get(), record.key, out, len); });
    }
    return true;
}

// The bank's blob, and each of its records alone.
std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds = {{ProfileBlob.begin(), ProfileBlob.end()}};
    for (const Record& record : RecordsOf(ProfileBlob))
        seeds.emplace_back(record.encoded.begin(), record.encoded.end());
    return seeds;
}

}  // namespace

extern const FuzzTarget kProfileTarget = {"profile", Run, Seeds};
