#pragma once

#include <clap/ext/gui.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quillmarsh::tz48::clapwrap
{

/** The processor's editor inside the host's X11 window. Sizes to and from the host are physical
    pixels; JUCE works in logical units scaled by the host's factor and the display's own scale. */
class ClapEditorHost
{
public:
    ClapEditorHost (juce::AudioProcessor& processorToShow, const clap_host_t* host, const clap_host_gui_t* hostGui);
    ~ClapEditorHost();

    static bool isApiSupported (const char* api, bool isFloating) noexcept;

    bool create();
    void destroy();
    bool exists() const noexcept { return holder != nullptr; }

    bool setScale (double scale);
    bool getSize (uint32_t& width, uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clap_gui_resize_hints_t& hints) const;
    bool adjustSize (uint32_t& width, uint32_t& height) const;
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap_window_t& window);
    bool show();
    bool hide();

private:
    class Holder;

    double physicalScale() const;
    void editorResizedItself (int logicalWidth, int logicalHeight);

    juce::AudioProcessor& processor;
    const clap_host_t* host;
    const clap_host_gui_t* hostGui;
    std::unique_ptr<Holder> holder;
    double hostScale = 1.0;
    double editorScale = 1.0;   // the scale applied to the editor's own transform
    bool hostIsResizing = false;
};

} // namespace quillmarsh::tz48::clapwrap
