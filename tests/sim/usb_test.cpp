// The framings against bytes written out by hand. That the library gets along with them is for tests/device.
#include <gtest/gtest.h>

#include "sim/usb/drivers.h"
#include "sim/usb/hid.h"
#include "sim/usb/mass_storage.h"
#include "sim/usb/wire.h"

namespace sim {
namespace {

using wire::Join;

const Bytes kOk{0x90, 0x00};
const Bytes kChallengeFrame{1, 0, 4, 0x00, 0x84, 0x00, 0x00, 0x08};
constexpr uint8_t kUsualReadId = 0x33;
constexpr size_t kUsualReadSize = 3344;

Bytes Padded(Bytes start, size_t size) {
    start.resize(size);
    return start;
}

class UsbTest : public testing::Test {
protected:
    UsbTest() {
        key_.Impersonate([](ByteView command) { return Join(Join({}, command), kOk); });
    }

    uint32_t ReadError() { return hid_->GetFeature(handle_, report_ = Padded({kUsualReadId}, kUsualReadSize)); }

    Bytes Read(uint8_t id = kUsualReadId, size_t size = kUsualReadSize) {
        EXPECT_EQ(hid_->GetFeature(handle_, report_ = Padded({id}, size)), kSuccess);
        return report_;
    }

    Key key_;
    Handle handle_ = key_.Open();
    std::unique_ptr<HidDevice> hid_ = MakeHid(key_);
    Bytes report_;
};

TEST_F(UsbTest, FeatureReportsHaveTheSizesOfTheirIds) {
    const struct {
        size_t content, size;
        uint8_t id, pad;
    } cases[] = {{5, 8, 1, 0},        {6, 16, 2, 7},         {269, 272, 34, 0},    {270, 336, 35, 63},
                 {526, 656, 39, 127}, {1038, 1296, 43, 255}, {4109, 4112, 0x36, 0}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.content);
        const Bytes command(each.content, 0xAB);
        const Bytes frame = Padded(Join({each.id, each.pad, 4}, command), each.size);
        ASSERT_EQ(hid_->SetFeature(handle_, frame), kSuccess);
        EXPECT_EQ(key_.lastCommand(), command);

        key_.SpoilAnswer(1, [](Bytes& answer) { answer.resize(answer.size() - kOk.size()); });
        ASSERT_EQ(hid_->SetFeature(handle_, frame), kSuccess);
        EXPECT_EQ(Read(0x36, 4112), Padded(frame, 4112));
    }
}

TEST_F(UsbTest, MalformedReportsNeverReachTheCard) {
    const Bytes featureReports[] = {
        Padded(kChallengeFrame, 16),           // longer than its id says
        Padded({2, 8, 4, 1, 2, 3, 4, 5}, 16),  // a smaller report would do
        {1, 1, 4, 1, 2, 3, 4, 5},              // padding that is not zero
        {1, 6, 4, 0, 0, 0, 0, 0},              // more padding than report
        {1, 0, 5, 1, 2, 3, 4, 5},              // no such frame type
        {1, 0, 8, 1, 2, 3, 4, 5},              // content where there is no command
    };
    for (const Bytes& report : featureReports) EXPECT_NE(hid_->SetFeature(handle_, report), kSuccess);

    const Bytes chunks[] = {
        Padded({0x21, 0x01, 1, 0xAB}, 64),        // not the first of a sequence
        Padded({0x21, 0x00, 62}, 64),             // more data than report
        Padded({0x21, 0x00, 1, 0xAB, 0xAB}, 64),  // filling that is not zero
        Padded({0x21, 0x00, 1, 0xAB}, 65),
    };
    const auto chunked = MakeChunkedHid(key_);
    for (const Bytes& report : chunks) EXPECT_NE(chunked->SetFeature(handle_, report), kSuccess);
    EXPECT_EQ(key_.commandCount(), 0U);
}

TEST_F(UsbTest, SmallReportsContinueALongAnswer) {
    key_.ways().largestReportId = 0x22;
    key_.ways().busyFrames = 1;
    key_.Impersonate([](ByteView) { return Join(Bytes(300, 0xAB), kOk); });
    const Bytes busy = Padded({1, 0, 0, 0, 0, 3, 2, 0x60}, 272);

    ASSERT_EQ(hid_->SetFeature(handle_, kChallengeFrame), kSuccess);
    EXPECT_EQ(ReadError(), kErrorInvalidParameter);
    EXPECT_EQ(Read(0x22, 272), busy);
    EXPECT_EQ(Read(0x22, 272), Join(Join({0x22, 0, 4}, Bytes(267, 0xAB)), Bytes{0x61, 33}));

    ASSERT_EQ(hid_->SetFeature(handle_, Bytes{1, 0, 4, 0x00, 0xC0, 0x00, 0x00, 33}), kSuccess);
    EXPECT_EQ(Read(0x22, 272), busy);
    EXPECT_EQ(Read(0x22, 272), Padded(Join(Join({5, 2, 4}, Bytes(33, 0xAB)), kOk), 272));
}

TEST_F(UsbTest, FaultsStrikeTheCommandTheyWereMeantFor) {
    unsigned executed = 0;
    key_.Impersonate([&](ByteView) { return Join({wire::Low(++executed)}, kOk); });
    key_.LoseAnswer(2);
    key_.PullAtCommand(4);
    for (const uint32_t expected : {kSuccess, kErrorSemTimeout, kSuccess, kErrorDeviceNotConnected}) {
        ASSERT_EQ(hid_->SetFeature(handle_, kChallengeFrame), kSuccess);
        EXPECT_EQ(ReadError(), expected);
    }
    EXPECT_EQ(executed, 3U);

    key_.Plug();
    EXPECT_EQ(hid_->SetFeature(handle_, kChallengeFrame), kErrorDeviceNotConnected);
    EXPECT_EQ(hid_->SetFeature(key_.Open(), kChallengeFrame), kSuccess);
}

TEST_F(UsbTest, MassStorageChecksItsCommandBlocks) {
    const Bytes command{0x80, 0x33, 0x01, 0x02};
    Bytes block(4096);
    MassStorageDevice device(key_, ScsiFraming::KvKey);
    const auto cdb = [](const Bytes& rest) { return Padded(Join({0xFF, 'K', 'V', 'K', 'E', 'Y'}, rest), 16); };

    EXPECT_EQ(device.Write(handle_, cdb({0x04, 0, 5}), command).status, 2);
    EXPECT_EQ(key_.commandCount(), 0U);
    EXPECT_EQ(device.Write(handle_, cdb({0x04, 0, 4}), command).status, 0);
    block.resize(device.Read(handle_, cdb({0xC0, 0x10, 0x00}), block).transferred);
    EXPECT_EQ(block, (Bytes{0, 6, 0x80, 0x33, 0x01, 0x02, 0x90, 0x00}));

    key_.Impersonate([](ByteView) { return Bytes{0x63, 0xC5}; });
    const ScsiResult result =
        MassStorageDevice(key_, ScsiFraming::InCommandBlock).Write(handle_, Bytes{0xFE, 0x80, 0x33, 0x01}, Bytes{0x02});
    EXPECT_EQ(key_.lastCommand(), command);
    EXPECT_EQ((Bytes{result.status, result.sense[12], result.sense[13]}), (Bytes{2, 0x63, 0xC5}));
}

TEST_F(UsbTest, MwdevChecksLengthAndCheckByte) {
    constexpr uint32_t kWrite = 0x22201C;
    constexpr uint32_t kRead = 0x222020;
    DriverDevice device(key_, DriverDevice::Kind::Mwdev);
    EXPECT_EQ(device.Ioctl(handle_, kWrite, Bytes{1, 0, 0, 2, 0x11, 0x22, 0x30}, {}).error, kErrorInvalidParameter);
    EXPECT_EQ(device.Ioctl(handle_, kWrite, Bytes{1, 0, 0, 3, 0x11, 0x22, 0x30}, {}).error, kErrorInvalidParameter);
    ASSERT_EQ(device.Ioctl(handle_, kWrite, Bytes{1, 0, 0, 2, 0x11, 0x22, 0x31}, {}).error, kSuccess);

    Bytes answer(4096);
    answer.resize(device.Ioctl(handle_, kRead, Bytes{0}, answer).size);
    EXPECT_EQ(answer, (Bytes{0, 0, 8, 0x11, 0x22, 0x90, 0x00, 0xAB}));
    key_.Pull();
    EXPECT_EQ(device.Ioctl(handle_, kWrite, {}, {}).error, kErrorBadCommand);
}

}  // namespace
}  // namespace sim
