#pragma once

#include "paddeck/SampleBank.h"

#include <array>
#include <atomic>
#include <memory>

namespace quillmarsh::tz48
{

/** Hands the deck's immutable sample banks between the message thread and the audio thread.

    One spin flag (the bank flag) guards the published pointers: the user bank (null while the
    built-in kit is current) and the built-in kit. Inside the flag only shared pointers are copied,
    moved or swapped; every scan, copy and string operation on a bank happens outside it, on a
    reference taken under the flag.

    The audio thread keeps the bank it plays in a slot of its own. It tries the flag once per block
    and, when the flag is busy, simply plays that bank again, so a long user sample never falls back
    to the short built-in sound in the middle of a note. The audio thread never drops a reference
    that could be the last: a bank it stops playing is parked in a retire slot, and the message
    thread empties the retire slots on its next visit to the flag, where the memory is freed. */
class SampleBankExchange
{
public:
    using BankPtr = std::shared_ptr<const SampleBank>;

    /** Starts with the given built-in kit current and already held by the audio side. */
    explicit SampleBankExchange (BankPtr initialBuiltIn);

    SampleBankExchange (const SampleBankExchange&) = delete;
    SampleBankExchange& operator= (const SampleBankExchange&) = delete;

    // Message side: spins on the flag, holds it only for pointer work, frees outside it.

    /** Makes a user bank current (null returns to the built-in kit). */
    void publishUserBank (BankPtr bank);

    /** Replaces the built-in kit. */
    void publishBuiltInBank (BankPtr bank);

    /** The bank the pads currently play: the user bank, or the built-in kit when there is none. */
    BankPtr currentBank();

    /** The user bank alone; null while the built-in kit is current. */
    BankPtr userBank();

    /** Frees the banks the audio side has retired. */
    void collectRetired();

    // Audio side: never waits, never frees.

    /** One attempt on the flag; on success the held bank follows the current bank. Returns the
        bank to play for this block, valid until the next call. Never null. */
    const SampleBank* acquireForBlock() noexcept;

    /** One attempt to make a bank current from the audio thread (a finished live recording).
        Returns false, changing nothing, when the flag is busy or no retire slot is free; the caller
        tries again with the next block. The caller keeps its own reference. */
    bool tryPublishUserBankFromAudio (const BankPtr& bank) noexcept;

    /** Number of banks waiting in the retire slots (for tests). */
    int retiredCount();

    /** Counts publications of either bank, from any thread. A reader that sees a new count and then
        takes `currentBank` gets that publication or a later one, so views can cache what they derive
        from a bank (names, waveform columns) per count without touching the flag every frame. */
    uint64_t generation() const noexcept { return publications.load (std::memory_order_acquire); }

private:
    static constexpr int numRetireSlots = 4;
    using RetireSlots = std::array<BankPtr, numRetireSlots>;

    void lock() noexcept;
    bool tryLock() noexcept;
    void unlock() noexcept;

    /** Moves a bank into a free retire slot; false when all are taken. Flag held. */
    bool retire (BankPtr& bank) noexcept;

    /** Moves every retired bank into `out` (flag held; `out` is freed after release). */
    void takeRetired (RetireSlots& out) noexcept;

    /** Bumped under the flag by every publication. */
    void notePublication() noexcept { publications.fetch_add (1, std::memory_order_release); }

    std::atomic<int> flag { 0 };
    std::atomic<uint64_t> publications { 0 };
    BankPtr user;
    BankPtr builtIn;
    RetireSlots retired;
    BankPtr audioHeld; // audio thread only
};

} // namespace quillmarsh::tz48
