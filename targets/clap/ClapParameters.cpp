#include "ClapParameters.h"

#include "ClapStrings.h"

#include "../../processor/Tz48TextReadingParameter.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::clapwrap
{

namespace
{
    // Index of the parameter whose host value is being applied on this thread, or none.
    constexpr uint32_t noParameter = ~0u;
    thread_local uint32_t applyingHostValue = noParameter;

    juce::String idStringOf (juce::AudioProcessorParameter& p, int index)
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&p))
            return withId->getParameterID();

        // A parameter without an id string is known by its position only.
        return "index_" + juce::String (index);
    }

    bool isWholeNumber (float v) noexcept
    {
        return std::isfinite (v) && std::floor (v) == v;
    }
}

clap_id hashParameterId (std::string_view parameterId) noexcept
{
    uint32_t h = 2166136261u;

    for (const char c : parameterId)
    {
        h ^= static_cast<uint8_t> (c);
        h *= 16777619u;
    }

    return h == CLAP_INVALID_ID ? 0u : h;
}

ClapParameters::ClapParameters (juce::AudioProcessor& processorToWrap)
    : processor (processorToWrap)
{
    const auto& params = processor.getParameters();
    auto* bypassParameter = processor.getBypassParameter();

    entries.reserve (static_cast<size_t> (params.size()));
    sortedIds.reserve (static_cast<size_t> (params.size()));

    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params.getUnchecked (i);
        auto e = std::make_unique<Entry>();
        e->parameter = p;
        e->ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        e->index = static_cast<uint32_t> (i);
        e->bypass = (p == bypassParameter);

        if (e->ranged != nullptr)
        {
            const auto& range = e->ranged->getNormalisableRange();
            e->minValue = range.start;
            e->maxValue = range.end;
            e->stepped = p->isDiscrete() && range.interval == 1.0f
                         && isWholeNumber (range.start) && isWholeNumber (range.end);
        }

        e->stepped = e->stepped || e->bypass;
        e->defaultValue = plainFromNormalised (*e, p->getDefaultValue());

        auto id = hashParameterId (idStringOf (*p, i).toStdString());

        const auto taken = [this] (clap_id candidate)
        {
            return std::any_of (sortedIds.begin(), sortedIds.end(),
                                [candidate] (const auto& pair) { return pair.first == candidate; });
        };

        while (id == CLAP_INVALID_ID || taken (id))
            ++id;

        e->id = id;
        sortedIds.emplace_back (id, e->index);
        entries.push_back (std::move (e));
    }

    std::sort (sortedIds.begin(), sortedIds.end());
}

ClapParameters::Entry* ClapParameters::entryAt (uint32_t index) noexcept
{
    return index < entries.size() ? entries[index].get() : nullptr;
}

ClapParameters::Entry* ClapParameters::find (clap_id id, const void* cookie) noexcept
{
    // The id alone decides: a cookie from an older parameter list must not be trusted.
    juce::ignoreUnused (cookie);

    const auto it = std::lower_bound (sortedIds.begin(), sortedIds.end(), std::make_pair (id, 0u));

    if (it == sortedIds.end() || it->first != id)
        return nullptr;

    return entries[it->second].get();
}

bool ClapParameters::fillInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= entries.size())
        return false;

    const auto& e = *entries[index];
    info = {};
    info.id = e.id;
    info.cookie = const_cast<Entry*> (&e);
    info.min_value = e.minValue;
    info.max_value = e.maxValue;
    info.default_value = e.defaultValue;

    info.flags = 0;

    if (e.parameter->isAutomatable())
        info.flags |= CLAP_PARAM_IS_AUTOMATABLE;

    if (e.stepped)
        info.flags |= CLAP_PARAM_IS_STEPPED;

    if (e.bypass)
        info.flags |= CLAP_PARAM_IS_BYPASS;

    copyToCString (e.parameter->getName (CLAP_NAME_SIZE - 1), info.name, sizeof (info.name));

    juce::String module;

    for (auto* group : processor.getParameterTree().getGroupsForParameter (e.parameter))
        module += (module.isEmpty() ? "" : "/") + group->getName();

    copyToCString (module, info.module, sizeof (info.module));
    return true;
}

double ClapParameters::plainFromNormalised (const Entry& e, double normalised) const noexcept
{
    normalised = std::clamp (normalised, 0.0, 1.0);

    if (e.ranged == nullptr)
        return normalised;

    // The processor keeps single-precision normalised values, so 7600 comes back as 7599.9995.
    // The host is given the shortest decimal that maps to the same normalised value.
    const auto target = static_cast<float> (normalised);
    const auto plain = static_cast<double> (e.ranged->convertFrom0to1 (target));

    if (plain == 0.0 || ! std::isfinite (plain))
        return plain;

    const auto magnitude = std::floor (std::log10 (std::abs (plain)));

    for (int digits = 1; digits <= 8; ++digits)
    {
        const auto scale = std::pow (10.0, static_cast<double> (digits - 1) - magnitude);
        const auto candidate = std::round (plain * scale) / scale;

        if (candidate >= e.minValue && candidate <= e.maxValue
            && e.ranged->convertTo0to1 (static_cast<float> (candidate)) == target)
            return candidate;
    }

    return plain;
}

double ClapParameters::normalisedFromPlain (const Entry& e, double plain) const noexcept
{
    plain = std::clamp (plain, e.minValue, e.maxValue);

    // Stepped values are whole numbers to the host; a fractional one is cut toward zero.
    if (e.stepped)
        plain = std::trunc (plain);

    if (e.ranged != nullptr)
        return static_cast<double> (e.ranged->convertTo0to1 (static_cast<float> (plain)));

    return plain;
}

double ClapParameters::currentPlainValue (const Entry& e) const noexcept
{
    return plainFromNormalised (e, static_cast<double> (e.parameter->getValue()));
}

bool ClapParameters::valueToText (const Entry& e, double plain, char* display, uint32_t size) const
{
    if (display == nullptr || size == 0 || ! std::isfinite (plain))
        return false;

    const auto normalised = static_cast<float> (normalisedFromPlain (e, plain));
    copyToCString (e.parameter->getText (normalised, static_cast<int> (size) - 1), display, size);
    return true;
}

bool ClapParameters::textToValue (const Entry& e, const char* display, double& plain) const
{
    if (display == nullptr)
        return false;

    const auto text = juce::String::fromUTF8 (display);

    // getValueForText keeps the current value for a text the parameter cannot read; a parameter
    // that can say so is asked instead, so that such a text is refused.
    auto* reading = dynamic_cast<const tz48params::TextReadingParameter*> (e.parameter);
    const auto read = reading != nullptr ? reading->normalisedForText (text)
                                         : std::optional<float> (e.parameter->getValueForText (text));
    if (! read)
        return false;

    const auto normalised = static_cast<double> (*read);

    if (! std::isfinite (normalised))
        return false;

    plain = plainFromNormalised (e, normalised);
    return std::isfinite (plain);
}

void ClapParameters::applyHostValue (Entry& e, double plain) noexcept
{
    if (! std::isfinite (plain))
        return;

    const auto normalised = static_cast<float> (normalisedFromPlain (e, plain));

    // The host's value is newer than any report of this parameter not sent yet (a program the
    // plug-in loaded a moment ago): that report is dropped, so it cannot undo the host's value.
    e.pendingFlags.fetch_and (~static_cast<uint32_t> (pendingValue), std::memory_order_acq_rel);

    const auto previous = applyingHostValue;
    applyingHostValue = e.index;
    e.parameter->setValueNotifyingHost (normalised);
    applyingHostValue = previous;
}

bool ClapParameters::isApplyingHostValue (uint32_t index) noexcept
{
    return applyingHostValue == index;
}

bool ClapParameters::notePluginChange (uint32_t index, float normalised, uint32_t flag) noexcept
{
    auto* e = entryAt (index);

    if (e == nullptr)
        return false;

    // Only a rescan marks a gesture untold: the ordinary path reads the mark and writes nothing.
    const auto takeUntold = [e]
    {
        return e->gestureUntold.load (std::memory_order_acquire) && e->gestureUntold.exchange (false, std::memory_order_acq_rel);
    };

    // A new gesture: one the host never heard of has ended unseen.
    if ((flag & pendingGestureBegin) != 0)
        takeUntold();

    if ((flag & pendingValue) != 0)
    {
        e->pendingNormalised.store (normalised, std::memory_order_relaxed);

        // The host hears of an untold gesture with its next value.
        if (takeUntold())
            flag |= pendingGestureBegin;
    }

    // A gesture the host never heard of, every value of it carried by a rescan: nothing to end.
    if ((flag & pendingGestureEnd) != 0 && takeUntold())
        flag &= ~static_cast<uint32_t> (pendingGestureEnd);

    if (flag == 0)
        return false;

    e->pendingFlags.fetch_or (flag, std::memory_order_release);
    return ! anyPending.exchange (true, std::memory_order_acq_rel);
}

void ClapParameters::dropReportsCarriedByRescan() noexcept
{
    // The "anything pending" mark is cleared first and set again for what stays, so that a report
    // another thread adds meanwhile keeps it, and the next change asks for a flush again.
    anyPending.store (false, std::memory_order_release);
    bool left = false;

    for (auto& owned : entries)
    {
        auto& e = *owned;
        auto flags = e.pendingFlags.load (std::memory_order_acquire);
        uint32_t kept = 0;
        bool stillOpen = false;

        do
        {
            kept = flags & ~static_cast<uint32_t> (pendingValue);
            stillOpen = false;

            // A gesture whose begin was never sent is dropped with its values; one the host saw
            // begin keeps its end.
            if ((kept & pendingGestureBegin) != 0)
            {
                stillOpen = (kept & pendingGestureEnd) == 0;
                kept &= ~static_cast<uint32_t> (pendingGestureBegin | pendingGestureEnd);
            }
        } while (! e.pendingFlags.compare_exchange_weak (flags, kept, std::memory_order_acq_rel, std::memory_order_acquire));

        if (stillOpen)
            e.gestureUntold.store (true, std::memory_order_release);

        left = left || kept != 0;
    }

    if (left)
        anyPending.store (true, std::memory_order_release);
}

void ClapParameters::discardPendingValues() noexcept
{
    // The "anything pending" mark is left as it is: the next emit finds out there is nothing, and
    // a report another thread adds meanwhile is not lost.
    for (auto& e : entries)
        e->pendingFlags.fetch_and (~static_cast<uint32_t> (pendingValue), std::memory_order_acq_rel);
}

void ClapParameters::emitPending (const clap_output_events_t* out) noexcept
{
    if (out == nullptr || ! anyPending.exchange (false, std::memory_order_acq_rel))
        return;

    bool leftOver = false;

    for (auto& owned : entries)
    {
        auto& e = *owned;
        auto flags = e.pendingFlags.exchange (0, std::memory_order_acq_rel);

        if (flags == 0)
            continue;

        const auto push = [out] (const clap_event_header_t& header) { return out->try_push (out, &header); };

        auto gesture = [&e] (uint16_t type)
        {
            clap_event_param_gesture_t g {};
            g.header = { sizeof (g), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
            g.param_id = e.id;
            return g;
        };

        if ((flags & pendingGestureBegin) != 0)
        {
            const auto g = gesture (CLAP_EVENT_PARAM_GESTURE_BEGIN);

            if (push (g.header))
                flags &= ~static_cast<uint32_t> (pendingGestureBegin);
        }

        if ((flags & pendingValue) != 0 && (flags & pendingGestureBegin) == 0)
        {
            clap_event_param_value_t v {};
            v.header = { sizeof (v), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            v.param_id = e.id;
            v.cookie = &e;
            v.note_id = -1;
            v.port_index = -1;
            v.channel = -1;
            v.key = -1;
            v.value = plainFromNormalised (e, static_cast<double> (e.pendingNormalised.load (std::memory_order_relaxed)));

            if (push (v.header))
                flags &= ~static_cast<uint32_t> (pendingValue);
        }

        if ((flags & pendingGestureEnd) != 0 && (flags & (pendingGestureBegin | pendingValue)) == 0)
        {
            const auto g = gesture (CLAP_EVENT_PARAM_GESTURE_END);

            if (push (g.header))
                flags &= ~static_cast<uint32_t> (pendingGestureEnd);
        }

        if (flags != 0)
        {
            e.pendingFlags.fetch_or (flags, std::memory_order_release);
            leftOver = true;
        }
    }

    if (leftOver)
        anyPending.store (true, std::memory_order_release);
}

} // namespace quillmarsh::tz48::clapwrap
