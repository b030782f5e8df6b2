/*
 * Collects the fuzz targets that other files define into one table of pointers, which FuzzTargets
 * hands out as a span.
 */
#include "tests/fuzz/target.h"

extern const FuzzTarget kFramesTarget, kSecureChannelTarget, kCardAnswersTarget, kCardFilesTarget, kSharedImageTarget,
    kUiRecordsTarget, kDerTarget, kXmlTarget, kProfileTarget, kSkfBlobsTarget, kCspBlobsTarget;

std::span<const FuzzTarget* const> FuzzTargets() {
    // Static, because the returned span refers to this array after the call ends.
    static const FuzzTarget* const kTargets[] = {&kFramesTarget,    &kSecureChannelTarget, &kCardAnswersTarget,
                                                 &kCardFilesTarget, &kSharedImageTarget,   &kUiRecordsTarget,
                                                 &kDerTarget,       &kXmlTarget,           &kProfileTarget,
                                                 &kSkfBlobsTarget,  &kCspBlobsTarget};
    return kTargets;
}
