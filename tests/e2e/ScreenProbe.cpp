// Helper of the end-to-end test: reads the X screen back, renders what the editor should look
// like, compares the two, and reads the state the Standalone saved.
//
//   ScreenProbe grab <out.png>
//   ScreenProbe expect <out.png> <threshold> <gain> <air> [threshold|gain|air ...]   (read-outs shown)
//   ScreenProbe locate <screen.png> <expected.png>            -> "x y" of the editor on the screen
//   ScreenProbe compare <screen.png> <expected.png> <x> <y> [<region x y w h>]
//   ScreenProbe state <settings file> <parameter id>          -> the saved value

#include "formats/juce/ProcessorEditor.h"
#include "formats/juce/PluginProcessor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <iostream>

namespace
{
// A pixel counts as different beyond this per-channel distance (anti-aliasing and the
// renderer's rounding stay well below it).
constexpr int channelTolerance = 48;
// The share of differing pixels a matching picture may have.
constexpr double maximumDifferingShare = 0.002;

int fail (const juce::String& message)
{
    std::cerr << message << "\n";
    return 1;
}

juce::Image load (const juce::String& path) { return juce::ImageFileFormat::loadFrom (juce::File (path)); }

bool save (const juce::Image& image, const juce::String& path)
{
    juce::File file (path);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}

int grab (const juce::String& path)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return fail ("no X display");

    const auto root = DefaultRootWindow (display);
    XWindowAttributes attributes;
    XGetWindowAttributes (display, root, &attributes);
    auto* x = XGetImage (display, root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);

    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
    for (int py = 0; py < attributes.height; ++py)
        for (int px = 0; px < attributes.width; ++px)
        {
            const auto pixel = XGetPixel (x, px, py);
            image.setPixelAt (px, py, juce::Colour ((juce::uint8) ((pixel & x->red_mask) >> 16),
                                                    (juce::uint8) ((pixel & x->green_mask) >> 8),
                                                    (juce::uint8) (pixel & x->blue_mask)));
        }

    XDestroyImage (x);
    XCloseDisplay (display);
    return save (image, path) ? 0 : fail ("cannot write " + path);
}

int expect (const juce::StringArray& args)
{
    TesselAudioProcessor processor;
    const juce::String ids[] = { thresholdID, gainID, airID };

    for (int i = 0; i < 3; ++i)
        tessel::setPlainValue (*processor.apvts.getParameter (ids[i]), args[3 + i].getFloatValue());

    TesselAudioProcessorEditor editor (processor);


    for (int i = 6; i < args.size(); ++i)
    {
        const auto index = juce::StringArray (ids, 3).indexOf (args[i]);
        if (index < 0)
            return fail ("unknown read-out " + args[i]);

        // Pointing at the read-out's place shows it, as on screen.
        auto* area = editor.getEditor().findChildWithID (TesselEditor::hoverAreaComponentID (ids[index]));
        const auto now = juce::Time::getCurrentTime();
        area->mouseEnter (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f,
                                            0.0f, 0.0f, 0.0f, area, area, now, {}, now, 1, false));
    }

    return save (editor.createComponentSnapshot (editor.getLocalBounds()), args[2]) ? 0 : fail ("cannot write");
}

// Share of pixels of `expected` (within `region`) that differ on `screen` at offset (x, y).
double differingShare (const juce::Image& screen, const juce::Image& expected, int x, int y,
                       juce::Rectangle<int> region, int step = 1)
{
    int differing = 0, total = 0;

    for (int py = region.getY(); py < region.getBottom(); py += step)
        for (int px = region.getX(); px < region.getRight(); px += step)
        {
            const auto a = screen.getPixelAt (x + px, y + py);
            const auto b = expected.getPixelAt (px, py);
            ++total;

            if (std::abs (a.getRed() - b.getRed()) > channelTolerance
                || std::abs (a.getGreen() - b.getGreen()) > channelTolerance
                || std::abs (a.getBlue() - b.getBlue()) > channelTolerance)
                ++differing;
        }

    return total == 0 ? 1.0 : static_cast<double> (differing) / total;
}

int locate (const juce::Image& screen, const juce::Image& expected)
{
    juce::Point<int> best;
    auto bestShare = 2.0;

    for (int y = 0; y + expected.getHeight() <= screen.getHeight(); ++y)
        for (int x = 0; x + expected.getWidth() <= screen.getWidth(); ++x)
        {
            // A coarse look at the title block first; only promising offsets get a full look.
            if (differingShare (screen, expected, x, y, { 100, 20, 300, 110 }, 7) > 0.2)
                continue;

            const auto share = differingShare (screen, expected, x, y, expected.getBounds(), 3);
            if (share < bestShare)
            {
                bestShare = share;
                best = { x, y };
            }
        }

    if (bestShare > 0.5)
        return fail ("editor not found on screen");

    std::cout << best.x << " " << best.y << "\n";
    return 0;
}

int compare (const juce::StringArray& args)
{
    const auto screen = load (args[2]);
    const auto expected = load (args[3]);
    auto region = expected.getBounds();

    if (args.size() >= 10)
        region = { args[6].getIntValue(), args[7].getIntValue(), args[8].getIntValue(), args[9].getIntValue() };

    const auto share = differingShare (screen, expected, args[4].getIntValue(), args[5].getIntValue(), region);
    std::cout << "differing pixels: " << share * 100.0 << " % of " << region.toString() << "\n";
    return share <= maximumDifferingShare ? 0 : 1;
}

int state (const juce::String& settingsPath, const juce::String& id)
{
    auto xml = juce::XmlDocument::parse (juce::File (settingsPath));
    if (xml == nullptr)
        return fail ("cannot read " + settingsPath);

    juce::String encoded;
    for (auto* value : xml->getChildIterator())
        if (value->getStringAttribute ("name") == "filterState")
            encoded = value->getStringAttribute ("val");

    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (encoded))
        return fail ("no saved state");

    TesselAudioProcessor processor;
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    std::cout << processor.apvts.getRawParameterValue (id)->load() << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args (argv, argc);
    const auto command = args[1];

    if (command == "grab" && args.size() == 3)
        return grab (args[2]);
    if (command == "expect" && args.size() >= 6)
        return expect (args);
    if (command == "locate" && args.size() == 4)
        return locate (load (args[2]), load (args[3]));
    if (command == "compare" && args.size() >= 6)
        return compare (args);
    if (command == "state" && args.size() == 4)
        return state (args[2], args[3]);

    return fail ("usage: see the top of ScreenProbe.cpp");
}
