/*
 * Exercises the exchange that hands sample banks to the audio side. A published user bank
 * overrides the built-in bank for both currentBank and acquireForBlock, and publishing null falls
 * back to the built-in one. When the audio side picks up a new bank, it parks the bank it was
 * playing in retire slots instead of dropping what may be the last reference. collectRetired or a
 * currentBank read then releases those banks. A publication from the audio side is refused while
 * the slots are full, so the caller retries on a later block.
 */
#include "paddeck/SampleBankExchange.h"

#include <gtest/gtest.h>

#include <memory>

using namespace quillmarsh::tz48;

namespace
{
// Marks each bank by its first pad name so that the tests can tell which bank came back.
std::shared_ptr<const SampleBank> namedBank (const char* firstName)
{
    auto bank = std::make_shared<SampleBank>();
    bank->names[0] = firstName;
    return bank;
}
} // namespace

TEST (SampleBankExchange, AudioSideFollowsPublications)
{
    // The constructor's bank is the built-in one, used whenever no user bank is published.
    SampleBankExchange exchange (namedBank ("BUILT-IN"));
    EXPECT_EQ (exchange.acquireForBlock()->names[0], "BUILT-IN");

    exchange.publishUserBank (namedBank ("USER"));
    EXPECT_EQ (exchange.currentBank()->names[0], "USER");
    EXPECT_EQ (exchange.acquireForBlock()->names[0], "USER");

    // Publishing null withdraws the user bank, and both readers return to the built-in bank.
    exchange.publishUserBank (nullptr);
    EXPECT_EQ (exchange.userBank(), nullptr);
    EXPECT_EQ (exchange.currentBank()->names[0], "BUILT-IN");
    EXPECT_EQ (exchange.acquireForBlock()->names[0], "BUILT-IN");
}

// The weak pointer watches FIRST without keeping it alive, so expired() shows exactly when the
// last shared owner lets go.
TEST (SampleBankExchange, AudioSideNeverReleasesTheLastReference)
{
    SampleBankExchange exchange (namedBank ("BUILT-IN"));
    std::weak_ptr<const SampleBank> first;
    {
        auto bank = namedBank ("FIRST");
        first = bank;
        exchange.publishUserBank (std::move (bank));
    }
    exchange.acquireForBlock();                  // the audio side now plays FIRST
    exchange.publishUserBank (namedBank ("SECOND")); // only the audio side still holds FIRST
    EXPECT_FALSE (first.expired());

    // Acquiring SECOND replaces FIRST on the audio side, which moves FIRST into a retire slot
    // rather than destroying it there.
    EXPECT_EQ (exchange.acquireForBlock()->names[0], "SECOND");
    EXPECT_FALSE (first.expired()); // parked, not freed, by the audio side
    EXPECT_EQ (exchange.retiredCount(), 1);

    exchange.collectRetired(); // the message thread frees it
    EXPECT_TRUE (first.expired());
    EXPECT_EQ (exchange.retiredCount(), 0);
}

TEST (SampleBankExchange, ReadersEmptyTheRetireSlots)
{
    SampleBankExchange exchange (namedBank ("BUILT-IN"));
    exchange.publishUserBank (namedBank ("A"));
    exchange.acquireForBlock();
    exchange.publishUserBank (namedBank ("B"));
    exchange.acquireForBlock();
    EXPECT_EQ (exchange.retiredCount(), 1);
    // A currentBank read on the message side also drains the retire slots, so banks parked by the
    // audio side get freed.
    exchange.currentBank(); // a waveform paint
    EXPECT_EQ (exchange.retiredCount(), 0);
}

TEST (SampleBankExchange, ReplacedBuiltInKitStaysAliveForItsReaders)
{
    SampleBankExchange exchange (namedBank ("OLD KIT"));
    // The returned shared pointer is co-owned, so the old kit survives its replacement for as long
    // as this copy is held.
    auto editorCopy = exchange.currentBank();
    exchange.publishBuiltInBank (namedBank ("NEW KIT"));
    EXPECT_EQ (editorCopy->names[0], "OLD KIT");
    EXPECT_EQ (exchange.acquireForBlock()->names[0], "NEW KIT");
}

TEST (SampleBankExchange, AudioPublicationWaitsForRoom)
{
    SampleBankExchange exchange (namedBank ("BUILT-IN"));
    std::weak_ptr<const SampleBank> watched;
    for (int i = 0; i < 3; ++i)
    {
        auto recording = namedBank ("REC");
        if (i == 0)
            watched = recording;
        // Each publication parks the replaced user bank and, at the next block, the played one.
        if (! exchange.tryPublishUserBankFromAudio (recording))
            break;
        // acquireForBlock returns a raw pointer, so identity is checked against get().
        EXPECT_EQ (exchange.acquireForBlock(), recording.get());
    }
    EXPECT_FALSE (watched.expired()); // never freed on the audio side
    EXPECT_EQ (exchange.retiredCount(), 3);
    auto refused = namedBank ("LATE");
    // Three parked banks leave no room, so the call returns false and keeps no reference.
    EXPECT_FALSE (exchange.tryPublishUserBankFromAudio (refused)); // no room: try next block
    exchange.collectRetired();
    EXPECT_TRUE (exchange.tryPublishUserBankFromAudio (refused));
    EXPECT_EQ (exchange.acquireForBlock()->names[0], "LATE");
}
