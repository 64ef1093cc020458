#include "paddeck/SampleBankExchange.h"

#include <utility>

namespace quillmarsh::tz48
{

SampleBankExchange::SampleBankExchange (BankPtr initialBuiltIn)
    : builtIn (initialBuiltIn != nullptr ? std::move (initialBuiltIn) : std::make_shared<const SampleBank>()),
      audioHeld (builtIn)
{
}

void SampleBankExchange::lock() noexcept
{
    // The holders only swap pointers, so the wait is a few instructions long; no yield.
    while (flag.exchange (1, std::memory_order_acquire) != 0)
        while (flag.load (std::memory_order_relaxed) != 0)
        {
        }
}

bool SampleBankExchange::tryLock() noexcept
{
    return flag.exchange (1, std::memory_order_acquire) == 0;
}

void SampleBankExchange::unlock() noexcept
{
    flag.store (0, std::memory_order_release);
}

bool SampleBankExchange::retire (BankPtr& bank) noexcept
{
    for (auto& slot : retired)
    {
        if (slot == nullptr)
        {
            slot = std::move (bank);
            return true;
        }
    }
    return false;
}

void SampleBankExchange::takeRetired (RetireSlots& out) noexcept
{
    for (int i = 0; i < numRetireSlots; ++i)
        out[(size_t) i] = std::move (retired[(size_t) i]);
}

void SampleBankExchange::publishUserBank (BankPtr bank)
{
    RetireSlots garbage;
    lock();
    std::swap (user, bank);
    notePublication();
    takeRetired (garbage);
    unlock();
    // The previous user bank and the retired banks are released here, outside the flag.
}

void SampleBankExchange::publishBuiltInBank (BankPtr bank)
{
    if (bank == nullptr)
        bank = std::make_shared<const SampleBank>();

    RetireSlots garbage;
    lock();
    std::swap (builtIn, bank);
    notePublication();
    takeRetired (garbage);
    unlock();
}

SampleBankExchange::BankPtr SampleBankExchange::currentBank()
{
    RetireSlots garbage;
    lock();
    BankPtr bank = user != nullptr ? user : builtIn;
    takeRetired (garbage);
    unlock();
    return bank;
}

SampleBankExchange::BankPtr SampleBankExchange::userBank()
{
    RetireSlots garbage;
    lock();
    BankPtr bank = user;
    takeRetired (garbage);
    unlock();
    return bank;
}

void SampleBankExchange::collectRetired()
{
    RetireSlots garbage;
    lock();
    takeRetired (garbage);
    unlock();
}

int SampleBankExchange::retiredCount()
{
    lock();
    int n = 0;
    for (const auto& slot : retired)
        n += slot != nullptr ? 1 : 0;
    unlock();
    return n;
}

const SampleBank* SampleBankExchange::acquireForBlock() noexcept
{
    if (tryLock())
    {
        const BankPtr& target = user != nullptr ? user : builtIn;
        if (target != audioHeld)
        {
            // Park the bank we stop playing; if no slot is free keep playing it for one more block.
            if (audioHeld == nullptr || retire (audioHeld))
                audioHeld = target; // a copy: only adds a reference
        }
        unlock();
    }
    return audioHeld.get();
}

bool SampleBankExchange::tryPublishUserBankFromAudio (const BankPtr& bank) noexcept
{
    if (! tryLock())
        return false;

    // Room for the replaced user bank and for the bank the renderer stops playing next block.
    int freeSlots = 0;
    for (const auto& slot : retired)
        freeSlots += slot == nullptr ? 1 : 0;

    const bool published = freeSlots >= 2;
    if (published)
    {
        if (user != nullptr)
            retire (user);
        user = bank;
        notePublication();
    }
    unlock();
    return published;
}

} // namespace quillmarsh::tz48
