/*
 * Splits long answers into pieces and joins enveloped commands, between the host and the code that
 * runs commands. Receive either answers by itself or returns nothing, and then `command` is what
 * should be run, perhaps replaced by the joined one. Send takes the full answer, status included,
 * and keeps what does not fit for later fetches.
 */
#include "sim/card/continuation.h"

#include <algorithm>
#include <utility>

namespace sim::chip {
namespace {

constexpr size_t kStatusSize = 2;
constexpr size_t kLargestFetch = 256;  // announced as 00

}  // namespace

std::optional<Bytes> Continuation::Receive(const CardOptions& options, Bytes& command) {
    // All three are taken out at once, so an unrelated command or a refused fetch drops what was
    // pending.
    Bytes enveloped = std::exchange(enveloped_, {});
    Bytes unsent = std::exchange(unsent_, {});
    const bool announced = std::exchange(announced_, false);

    const bool fetch = StartsWith(command, {0x00, 0xA6, 0x00, 0x00});
    if (fetch || StartsWith(command, {0x00, 0xC0, 0x00, 0x00})) {
        const Apdu apdu = Apdu::Parse(command);
        // A6 collects a result that was only announced, and C0 the rest of one already begun.
        Require(!unsent.empty() && fetch == announced, Sw::OutOfOrder);
        Require(apdu.expected != 0, Sw::WrongLength);
        unsent_ = std::move(unsent);
        return NextPiece(fetch ? options.answerPiece : apdu.expected, options.answerPiece);
    }
    if (!options.envelope) return std::nullopt;

    const Apdu apdu = Apdu::Parse(command);
    Require(!apdu.extended, Sw::WrongLength);
    if (!StartsWith(command, {0x00, 0xC2, 0x00, 0x00})) return std::nullopt;
    if (!apdu.data.empty()) {
        enveloped_ = Join({enveloped, apdu.data});
        return WithStatus({}, Sw::Ok);
    }
    // An empty envelope marks the end, and the collected bytes take its place as the command to
    // run.
    command = std::move(enveloped);
    return std::nullopt;
}

Bytes Continuation::Send(const CardOptions& options, Bytes answer) {
    unsent_ = std::move(answer);
    announced_ = options.pendingResults && unsent_.size() > kStatusSize;
    return announced_ ? WithStatus({}, Sw::ResultPending) : NextPiece(options.answerPiece, options.answerPiece);
}

// A limit of 0 is none.
Bytes Continuation::NextPiece(size_t limit, size_t pieceSize) {
    if (limit == 0 || unsent_.size() <= limit + kStatusSize) return std::exchange(unsent_, {});
    const Bytes whole = std::move(unsent_);
    Reader reader(whole);
    const ByteView piece = reader.Take(limit);
    unsent_ = Copy(reader.Rest());
    // The rest includes two status bytes that are not announced. From 600 bytes of data in pieces
    // of 256, the first leaves 344 and announces 00, the second leaves 88 and announces 58.
    const size_t next = std::min({unsent_.size() - kStatusSize, pieceSize, kLargestFetch});
    return WithStatus(piece, Sw::MoreData + static_cast<unsigned>(next % kLargestFetch));
}

}  // namespace sim::chip
