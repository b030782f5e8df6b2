#include <atomic>
#include <ctime>
#include <functional>
#include <future>
#include <thread>

#include <build_settings.h>
#include <gtest/gtest.h>

#include "common/byte_cursor.h"
#include "common/ipc/channel_client.h"
#include "common/ipc/message.h"
#include "common/os/shared_memory.h"
#include "common/os/sync.h"
#include "common/os/system.h"
#include "common/text.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_crypto.h"
#include "tests/support/returns_within.h"

namespace {

constexpr u32 kHeaderSize = 256;
constexpr u32 kCapacity = 4096;
using Header = std::array<u32, 64>;

Bytes Sha1(ByteSpan data) {
    return ReferenceDigest(KV_HASH_SHA1, data);
}

// A server that knows the objects' names and the header's words, and none of the library's channel code.
// It answers with the request reversed.
class EchoServer {
public:
    explicit EchoServer(const std::string& name) {
        KvStrCpyA(desc_.spec.name, sizeof(desc_.spec.name), name.c_str());
        EXPECT_EQ(KvShmCreateOrOpenLocal(name.c_str(), kHeaderSize + kCapacity, Out(memory_)), 0U);
        bool created = false;
        KvEventCreate(KvScope::Local, (name + "_Event_Request").c_str(), &created, Out(request_));
        KvEventCreate(KvScope::Local, (name + "_Event_Response").c_str(), &created, Out(response_));
        KvEventCreate(KvScope::Local, (name + "_Event_Connected").c_str(), &created, Out(connected_));
        thread_ = std::jthread([this](const std::stop_token& stop) {
            while (!stop.stop_requested()) Turn();
        });
    }

    u32 Connect(KvChannelHandle* out) const { return KvIpcConnect(&desc_, 500, out); }

    std::atomic<bool> alive = true;
    std::atomic<u64> busyUntilMs = 0;
    std::atomic<u32> answerOffset = kHeaderSize;

private:
    void Turn() {
        KvSleep(10);
        if (!alive) return;
        KvEventSet(connected_.get());
        if (KvGetTickCountMs() < busyUntilMs || KvEventWait(request_.get(), 0) != 0) return;
        KvEventReset(request_.get());

        Header header{};
        KvShmRead(memory_.get(), 0, header.data(), kHeaderSize);
        EXPECT_EQ(header, (Header{0, 0, 2, 0, header[4], kHeaderSize}));
        Bytes message(header[4]);
        KvShmRead(memory_.get(), kHeaderSize, message.data(), Size32(message));
        std::ranges::reverse(message);
        header = {0, 0, 0, 0, Size32(message), answerOffset};
        KvShmWrite(memory_.get(), 0, header.data(), kHeaderSize);
        KvShmWrite(memory_.get(), answerOffset, message.data(), Size32(message));
        KvEventSet(response_.get());
    }

    KvChannelDesc desc_{.kind = kChannelKindUi, .spec = {.capacity = kCapacity}};
    KvShmPtr memory_;
    UniqueHandle request_, response_, connected_;
    std::jthread thread_;
};

class Channel : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.Connect(&channel), 0U); }
    void TearDown() override { KvIpcDisconnect(channel); }

    u32 Exchange(std::string& message) const {
        return KvIpcTransact(channel, message.data(), Size32(message), message.data(), Size32(message));
    }

    EchoServer server{testing::UnitTest::GetInstance()->current_test_info()->name()};
    KvChannelHandle channel = 0;
};

TEST_F(Channel, IsConnectedOnceUnderItsName) {
    KvChannelHandle again = 0;
    ASSERT_EQ(server.Connect(&again), 0U);
    EXPECT_EQ(again, channel);

    EXPECT_EQ(KvIpcDisconnect(channel), 0U);
    EXPECT_EQ(KvIpcDisconnect(channel), KV_E_CHANNEL_NOT_FOUND);
    std::string message = "abc";
    EXPECT_EQ(Exchange(message), KV_E_CHANNEL_NOT_FOUND);

    const KvChannelDesc unnamed{.kind = kChannelKindUi};
    const KvChannelDesc unserved{.kind = kChannelKindUi, .spec = {.name = "nobody"}};
    EXPECT_EQ(KvIpcConnect(&unnamed, 500, &again), KV_E_BAD_DATA);
    EXPECT_NE(KvIpcConnect(&unserved, 500, &again), 0U);
}

TEST_F(Channel, CarriesMessagesUpToItsCapacity) {
    std::string message = std::string(kCapacity - 1, 'a') + 'z';
    ASSERT_EQ(Exchange(message), 0U);
    EXPECT_EQ(message, 'z' + std::string(kCapacity - 1, 'a'));
    message += 'a';
    EXPECT_EQ(Exchange(message), KV_E_BAD_LENGTH);
}

TEST_F(Channel, TakesTheAnswerFromWhereTheServerSaysButOnlyFromInsideTheMemory) {
    std::string message = "abc";
    server.answerOffset = 1000;
    EXPECT_EQ(Exchange(message), 0U);
    EXPECT_EQ(message, "cba");

    EXPECT_EQ(KvIpcTransact(channel, "wxyz", 4, message.data(), 3), KV_E_BUFFER_TOO_SMALL);
    for (const u32 offset : {kHeaderSize + kCapacity - 2, 0xFFFFFFFF}) {
        server.answerOffset = offset;
        EXPECT_NE(Exchange(message), 0U);
    }
    EXPECT_EQ(message, "cba");
}

TEST_F(Channel, WaitsAsLongAsTheHeartbeatLasts) {
    std::string message = "abc";
    server.busyUntilMs = KvGetTickCountMs() + 1300;
    EXPECT_EQ(Exchange(message), 0U);

    server.alive = false;
    u32 alive = 1;
    EXPECT_EQ(Exchange(message), KV_E_CHANNEL_NOT_FOUND);
    EXPECT_EQ(KvIpcIsAlive(channel, &alive), KV_E_TIMEOUT);
    EXPECT_EQ(alive, 0U);
}

// Another process that holds the channel's mutex, and a server that keeps its heartbeat but never answers, cost an
// exchange its time-out and no more. (The late answer of a server that never answered could be taken for the next
// one's: its client drops that channel.)
TEST_F(Channel, GivesUpOnAHeldChannelAndOnAServerThatNeverAnswers) {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const std::string& mutexName : {name + "_Mutex_Communication", "ShareMemoryMutext_" + name}) {
        SCOPED_TRACE(mutexName);
        std::promise<void> acquired;
        std::promise<void> done;
        std::jthread holder([&] {
            bool createdNew = false;
            UniqueHandle mutex;
            KvMutexCreateNamed(KvScope::Local, mutexName.c_str(), &createdNew, Out(mutex));
            EXPECT_EQ(KvHandleWait(mutex.get(), 0), 0U);
            acquired.set_value();
            done.get_future().wait();
            KvMutexRelease(mutex.get());
        });
        acquired.get_future().wait();
        std::string message = "abc";
        bool released = false;
        const auto release = [&] {
            if (!std::exchange(released, true)) done.set_value();
        };
        EXPECT_EQ(ReturnsWithin(
                      60'000, [&] { return Exchange(message); }, release),
                  KV_E_TIMEOUT);
        release();
        holder.join();
        EXPECT_EQ(Exchange(message), 0U);
        EXPECT_EQ(message, "cba");
    }

    std::string message = "abc";
    server.busyUntilMs = UINT64_MAX;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // until the server's turn has seen it
    const auto exchange = [&] {
        return KvIpcTransact(channel, message.data(), Size32(message), message.data(), Size32(message), nullptr, 2000);
    };
    EXPECT_EQ(ReturnsWithin(60'000, exchange, [&] { server.busyUntilMs = 0; }), KV_E_TIMEOUT);
}

TEST_F(Channel, GivesEachThreadItsOwnAnswer) {
    std::vector<std::jthread> threads;
    for (const char mark : {'a', 'b', 'c'}) {
        threads.emplace_back([this, mark] {
            for (char round = '0'; round < '5'; ++round) {
                std::string message{mark, round};
                EXPECT_EQ(Exchange(message), 0U);
                EXPECT_EQ(message, (std::string{round, mark}));
            }
        });
    }
}

TEST(Message, KeyIsMixedFromTheNonceAndTheChannelWord) {
    const ByteSpan nonce = TextBytes("0123456789abcdef and more");
    const Bytes ofNonce = Sha1(nonce.first(16));
    const Bytes ofWord = Sha1(TextBytes(KV_IPC_CHANNEL_WORD));
    const ByteSpan a = ByteSpan(ofNonce).first(16);
    const ByteSpan b = ByteSpan(ofWord).subspan(6);

    Bytes key(24);
    u32 keyLen = 99;
    ASSERT_TRUE(KvIpcMakeMessageKey(nonce.data(), Size32(nonce), key.data(), &keyLen));
    EXPECT_EQ(keyLen, 24U);
    EXPECT_EQ(key, Join({Sha1(Join({a, b, a, b})), a.subspan(12)}));
    EXPECT_FALSE(KvIpcMakeMessageKey(nonce.data(), 15, key.data(), &keyLen));
}

TEST(Message, HelloRecordProvesTheBuild) {
    const ByteSpan data = TextBytes("0123456789abcdef");
    u32 length = 0;
    ASSERT_TRUE(KvIpcMakeHelloRecord(data.data(), 16, nullptr, &length));
    ASSERT_EQ(length, 80U);
    Bytes record(length--);
    EXPECT_FALSE(KvIpcMakeHelloRecord(data.data(), 16, record.data(), &length));
    ASSERT_TRUE(KvIpcMakeHelloRecord(data.data(), 16, record.data(), &++length));

    EXPECT_EQ(Join({ByteSpan(record).first(32)}),
              Join({Bytes{0x11, 0, 0, 0, 16, 0, 0, 0}, data, Bytes{0x22, 0, 0, 0, 48, 0, 0, 0}}));
    const Bytes key = Join({ByteSpan(Sha1(BytesOf(KV_IPC_HELLO_KEY_WORD))).first(12), ByteSpan(Sha1(data)).first(12)});
    const Bytes proof = ReferenceDecrypt(KV_CIPHER_3DES_3KEY, key, {}, ByteSpan(record).subspan(32), false);
    ByteReader fields(proof);
    EXPECT_EQ(AsText(fields.Take(8)), AsText(BytesOf(KV_IPC_HELLO_TEXT_WORD)));
    std::tm stamp{};
    for (int* field : {&stamp.tm_sec, &stamp.tm_min, &stamp.tm_hour, &stamp.tm_mday, &stamp.tm_mon, &stamp.tm_year,
                       &stamp.tm_wday, &stamp.tm_yday, &stamp.tm_isdst}) {
        *field = fields.Read<i32>();
    }
    EXPECT_NEAR(std::difftime(std::time(nullptr), std::mktime(&stamp)), 0, 600);
    EXPECT_EQ(AsText(fields.Rest()), AsText(BytesOf("End")));

    EXPECT_TRUE(KvIpcCheckHelloRecord(record));
    EXPECT_FALSE(KvIpcCheckHelloRecord(ByteSpan(record).first(79)));
    for (const size_t spoiled : {0U, 7U, 8U, 24U, 28U, 32U, 79U}) {
        Bytes forged = record;
        forged[spoiled] ^= 0x80;
        EXPECT_FALSE(KvIpcCheckHelloRecord(forged)) << spoiled;
    }
}

}  // namespace
