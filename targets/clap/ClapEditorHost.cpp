/*
 * Embeds a JUCE processor editor in a host-provided X11 window for the CLAP GUI extension. A
 * private Holder component owns the editor, sizes itself to the editor's scaled bounds and reports
 * resizes the editor makes on its own. The outer class converts between the host's physical pixels
 * and JUCE logical units, using the display scale and the editor's own scale factor. create has to
 * succeed before sizing, parenting or showing do anything; until then those calls return false.
 * hostIsResizing stops resize requests going back to the host while the host itself is driving a
 * size change.
 */
#include "ClapEditorHost.h"

#include "ClapJuceRuntime.h"

#include <cmath>
#include <cstring>

namespace quillmarsh::tz48::clapwrap
{

/** Desktop-level component that carries the editor and follows its (scaled) size. */
class ClapEditorHost::Holder final : public juce::Component,
                                     private juce::ComponentListener
{
public:
    // Takes ownership of the editor, pins it at the origin and listens for its resizes so the
    // holder can follow them.
    Holder (ClapEditorHost& ownerIn, juce::AudioProcessorEditor* editorIn)
        : owner (ownerIn), editor (editorIn)
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, 0);
        editor->addComponentListener (this);
        fitToEditor();
    }

    // Menus are closed, the listener removed and the processor told before the editor itself is
    // deleted.
    ~Holder() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        editor->removeComponentListener (this);
        // The processor forgets its active editor before it goes, as every JUCE wrapper does;
        // otherwise the next createEditorIfNeeded would hand back the deleted one.
        owner.processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    juce::AudioProcessorEditor& getEditor() noexcept { return *editor; }

    void fitToEditor()
    {
        // getLocalArea maps the editor's bounds through its transform, so a 400x300 editor with a
        // scale factor of 2 gives an 800x600 holder.
        const auto area = getLocalArea (editor.get(), editor->getLocalBounds());
        setSize (area.getWidth(), area.getHeight());
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
    }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // A move alone changes nothing here; only size changes are passed on.
        if (! wasResized)
            return;

        fitToEditor();
        owner.editorResizedItself (getWidth(), getHeight());
    }

    ClapEditorHost& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//==============================================================================
ClapEditorHost::ClapEditorHost (juce::AudioProcessor& processorToShow, const clap_host_t* hostIn,
                                const clap_host_gui_t* hostGuiIn)
    : processor (processorToShow), host (hostIn), hostGui (hostGuiIn)
{
}

ClapEditorHost::~ClapEditorHost()
{
    destroy();
}

bool ClapEditorHost::isApiSupported (const char* api, bool isFloating) noexcept
{
    // Only embedded X11 windows are offered; floating windows and every other window API are
    // refused.
    return ! isFloating && api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0;
}

bool ClapEditorHost::create()
{
    // Calling create again while an editor exists succeeds without making a new one.
    if (holder != nullptr)
        return true;

    if (! processor.hasEditor() || ! juceRuntime::isWindowSystemAvailable())
        return false;

    // createEditorIfNeeded may return the processor's existing editor; from here on the Holder
    // owns it.
    auto* editor = processor.createEditorIfNeeded();

    if (editor == nullptr)
        return false;

    holder = std::make_unique<Holder> (*this, editor);
    // Applies any scale the host sent before the editor existed.
    setScale (hostScale);
    return true;
}

void ClapEditorHost::destroy()
{
    if (holder == nullptr)
        return;

    holder->setVisible (false);

    if (holder->isOnDesktop())
        holder->removeFromDesktop();

    holder.reset();
}

// Uses the native peer's platform scale times JUCE's global scale once a peer exists; before that
// it uses the primary display's scale, or 1 when that is missing or not positive.
double ClapEditorHost::physicalScale() const
{
    auto& desktop = juce::Desktop::getInstance();

    if (holder != nullptr)
        if (auto* peer = holder->getPeer())
            return peer->getPlatformScaleFactor() * static_cast<double> (desktop.getGlobalScaleFactor());

    if (auto* display = desktop.getDisplays().getPrimaryDisplay())
        return display->scale > 0.0 ? display->scale : 1.0;

    return 1.0;
}

bool ClapEditorHost::setScale (double scale)
{
    // Non-finite or non-positive factors are refused and leave the stored scale unchanged.
    if (! std::isfinite (scale) || scale <= 0.0)
        return false;

    hostScale = scale;

    // With no editor yet, the factor is only remembered for create and setParent.
    if (holder == nullptr)
        return true;

    // The host's factor is absolute: take away what the display already applies.
    editorScale = hostScale / physicalScale();
    // For example, a host factor of 2 on a display that already scales by 2 leaves the editor at
    // 1. The guard marks this resize as host-driven so it is not echoed back as a request.
    const juce::ScopedValueSetter<bool> resizing (hostIsResizing, true);
    holder->getEditor().setScaleFactor (static_cast<float> (editorScale));
    holder->fitToEditor();
    return true;
}

bool ClapEditorHost::getSize (uint32_t& width, uint32_t& height) const
{
    if (holder == nullptr)
        return false;

    const auto scale = physicalScale();
    // The holder's size already includes editorScale, so only the display scale turns it into
    // physical pixels.
    width = static_cast<uint32_t> (std::lround (holder->getWidth() * scale));
    height = static_cast<uint32_t> (std::lround (holder->getHeight() * scale));
    return true;
}

bool ClapEditorHost::canResize() const
{
    return holder != nullptr && holder->getEditor().isResizable();
}

bool ClapEditorHost::getResizeHints (clap_gui_resize_hints_t& hints) const
{
    if (holder == nullptr)
        return false;

    auto& editor = holder->getEditor();
    const bool resizable = editor.isResizable();
    // The hints start zeroed, so every field not set below reads as false or zero.
    hints = {};
    hints.can_resize_horizontally = resizable;
    hints.can_resize_vertically = resizable;

    if (auto* constrainer = editor.getConstrainer())
    {
        const auto ratio = constrainer->getFixedAspectRatio();

        if (resizable && ratio > 0.0)
        {
            hints.preserve_aspect_ratio = true;
            // The aspect ratio is sent as a fraction over 1000, so a ratio of 1.5 becomes
            // 1500:1000.
            hints.aspect_ratio_width = static_cast<uint32_t> (std::lround (ratio * 1000.0));
            hints.aspect_ratio_height = 1000;
        }
    }

    return true;
}

bool ClapEditorHost::adjustSize (uint32_t& width, uint32_t& height) const
{
    if (holder == nullptr)
        return false;

    auto& editor = holder->getEditor();

    // A fixed-size editor answers with its current size, whatever the host asked for.
    if (! editor.isResizable())
        return getSize (width, height);

    // toLogical undoes both the display and the editor scale: 1200 physical pixels at display
    // scale 1 and editor scale 2 become 600 editor units.
    const auto toLogical = physicalScale() * editorScale;
    auto w = static_cast<int> (std::lround (width / toLogical));
    auto h = static_cast<int> (std::lround (height / toLogical));

    if (auto* constrainer = editor.getConstrainer())
    {
        juce::Rectangle<int> bounds (w, h);
        // The constrainer clamps the size as if the bottom and right edges were dragged; the
        // result is then scaled back to physical pixels.
        constrainer->checkBounds (bounds, editor.getBounds(), {}, false, false, true, true);
        w = bounds.getWidth();
        h = bounds.getHeight();
    }

    width = static_cast<uint32_t> (std::lround (w * toLogical));
    height = static_cast<uint32_t> (std::lround (h * toLogical));
    return true;
}

bool ClapEditorHost::setSize (uint32_t width, uint32_t height)
{
    if (holder == nullptr)
        return false;

    auto& editor = holder->getEditor();

    if (! editor.isResizable())
    {
        uint32_t w = 0, h = 0;
        getSize (w, h);
        return w == width && h == height;
    }

    const auto toLogical = physicalScale() * editorScale;
    const juce::ScopedValueSetter<bool> resizing (hostIsResizing, true);
    editor.setSize (static_cast<int> (std::lround (width / toLogical)),
                    static_cast<int> (std::lround (height / toLogical)));
    holder->fitToEditor();
    return true;
}

bool ClapEditorHost::setParent (const clap_window_t& window)
{
    // Refuses when there is no editor, the window is not X11 or the X11 handle is zero.
    if (holder == nullptr || ! isApiSupported (window.api, false) || window.x11 == 0)
        return false;

    // Any earlier native parent is detached before attaching to the new one.
    if (holder->isOnDesktop())
        holder->removeFromDesktop();

    // The X11 window id is passed to JUCE as the native parent handle.
    holder->addToDesktop (0, reinterpret_cast<void*> (static_cast<uintptr_t> (window.x11)));
    holder->setVisible (true);
    // Now that a peer exists, the scale is recomputed with the real platform scale.
    setScale (hostScale);
    return holder->isOnDesktop();
}

bool ClapEditorHost::show()
{
    if (holder == nullptr)
        return false;

    holder->setVisible (true);
    return true;
}

bool ClapEditorHost::hide()
{
    if (holder == nullptr)
        return false;

    holder->setVisible (false);
    return true;
}

void ClapEditorHost::editorResizedItself (int, int)
{
    // Does nothing while the host drives the change, or when the host offers no request_resize
    // callback.
    if (hostIsResizing || hostGui == nullptr || hostGui->request_resize == nullptr)
        return;

    uint32_t w = 0, h = 0;

    if (getSize (w, h))
        hostGui->request_resize (host, w, h);
}

} // namespace quillmarsh::tz48::clapwrap
