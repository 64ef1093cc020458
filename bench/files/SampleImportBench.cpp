// Sample import: how long a pad (5 s) and a loop (60 s) import takes from a file that is much
// longer than what is imported, against the same import from a 60-second WAV file (x_yardstick).
// Each import opens the file, reads its frames and puts them on the pads as the processor does
// (one pad, or the loop cut over the eight pads); "before" is the file side as it was before FLAC
// streams were read only as far as the caps and frames that a file cut while it is read no longer
// holds were left out, "now" as it is. The files are made once per run in the temporary
// folder and removed at exit:
//  - wav60: 60 s of 16-bit stereo at 44.1 kHz, the yardstick;
//  - flacStreamed30min: 30 minutes of FLAC whose stream header does not state the length, as a
//    stream written to a pipe leaves it;
//  - rf64Sparse8GB: an RF64 file of 8 GB, one second of audio and then a hole, which takes no
//    disk space. Its "before" rows walk the silence 8 bytes at a time: many minutes each;
//  - flacStated70s: 70 s of FLAC that states its length, what the streamed file should now cost;
//  - ogg70: 70 s of Ogg Vorbis (quality 4).

#include "processor/Tz48AudioProcessor.h"
#include "files/Tz48SampleImport.h"

#include "files/reference/SampleImportBefore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

namespace
{
    enum Case
    {
        wav60,
        flacStreamed30min,
        rf64Sparse8GB,
        flacStated70s,
        ogg70
    };

    /** Which file side imports. */
    enum Side
    {
        now,
        before
    };

    void writeSine (juce::AudioFormatWriter& writer, int frames, double rate)
    {
        juce::AudioBuffer<float> block (2, 44100);
        for (int at = 0; at < frames; at += block.getNumSamples())
        {
            const int n = std::min (block.getNumSamples(), frames - at);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, 0.4f * (float) std::sin ((at + i) * (ch == 0 ? 300.0 : 470.0) * 2.0 * M_PI / rate));
            writer.writeFromAudioSampleBuffer (block, 0, n);
        }
    }

    bool writeWith (juce::AudioFormat& format, const juce::File& file, int frames, double rate, int quality = 0)
    {
        file.deleteFile();
        auto* out = new juce::FileOutputStream (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out, rate, 2, 16, {}, quality));
        if (writer == nullptr)
        {
            delete out;
            return false;
        }
        writeSine (*writer, frames, rate);
        return true;
    }

    /** The bench's files, made on first use and removed when the program ends. */
    struct Files
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("tz48_import_bench", "", false);
        std::map<int, juce::File> files;

        ~Files() { folder.deleteRecursively(); }

        juce::File get (int which)
        {
            if (auto found = files.find (which); found != files.end())
                return found->second;
            folder.createDirectory();
            juce::File file;
            if (which == wav60)
            {
                file = folder.getChildFile ("yardstick.wav");
                juce::WavAudioFormat wav;
                writeWith (wav, file, 44100 * 60, 44100.0);
            }
            else if (which == flacStated70s)
            {
                file = folder.getChildFile ("stated.flac");
                juce::FlacAudioFormat flac;
                writeWith (flac, file, 44100 * 70, 44100.0);
            }
            else if (which == ogg70)
            {
                file = folder.getChildFile ("seventy.ogg");
                juce::OggVorbisAudioFormat ogg;
                writeWith (ogg, file, 44100 * 70, 44100.0, 4);
            }
            else if (which == flacStreamed30min)
            {
                file = folder.getChildFile ("streamed.flac");
                juce::FlacAudioFormat flac;
                writeWith (flac, file, 44100 * 1800, 44100.0);
                // The stated length (and the checksum of the whole) as a pipe leaves them: unknown.
                uint8_t head[42] = {};
                {
                    juce::FileInputStream in (file);
                    in.read (head, sizeof head);
                }
                const uint8_t cleared[21] = { (uint8_t) (head[8 + 13] & 0xF0) };
                juce::FileOutputStream patch (file);
                patch.setPosition (8 + 13);
                patch.write (cleared, sizeof cleared);
            }
            else
            {
                file = folder.getChildFile ("big.wav");
                const uint64_t dataBytes = 8000000000ull - 80;
                juce::MemoryOutputStream out;
                out.write ("RF64", 4);
                out.writeInt (-1);
                out.write ("WAVE", 4);
                out.write ("ds64", 4);
                out.writeInt (28);
                out.writeInt64 ((juce::int64) (72 + dataBytes));
                out.writeInt64 ((juce::int64) dataBytes);
                out.writeInt64 ((juce::int64) (dataBytes / 4));
                out.writeInt (0);
                out.write ("fmt ", 4);
                out.writeInt (16);
                out.writeShort (1); // integer PCM
                out.writeShort (2);
                out.writeInt (48000);
                out.writeInt (48000 * 4);
                out.writeShort (4);
                out.writeShort (16);
                out.write ("data", 4);
                out.writeInt (-1);
                for (int i = 0; i < 48000; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        out.writeShort ((short) (12000.0 * std::sin (i * (ch == 0 ? 300.0 : 470.0) * 2.0 * M_PI / 48000.0)));
                file.replaceWithData (out.getData(), out.getDataSize());
                std::filesystem::resize_file (file.getFullPathName().toStdString(), 80 + dataBytes);
            }
            files[which] = file;
            return file;
        }
    };

    Files& files()
    {
        static Files f;
        return f;
    }

    /** One import: the file side of one time, then the deck's part. */
    bool importOnce (Tz48AudioProcessor& p, const juce::File& file, bool loop, Side side)
    {
        const double seconds = loop ? quillmarsh::tz48::files::loopSeconds : quillmarsh::tz48::files::padSeconds;
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        if (side == before)
        {
            tz48import_before::ImportSource source;
            if (tz48import_before::openForImport (file, seconds, source) != quillmarsh::tz48::files::OpenResult::ok
                || ! tz48import_before::readImportFrames (*source.reader, source.frames, audio))
                return false;
            rate = source.reader->sampleRate;
        }
        else
        {
            quillmarsh::tz48::files::ImportSource source;
            if (quillmarsh::tz48::files::openForImport (file, seconds, source) != quillmarsh::tz48::files::OpenResult::ok
                || ! quillmarsh::tz48::files::readImport (source, audio))
                return false;
            rate = source.reader->sampleRate;
        }
        auto& deck = p.padDeck;
        return loop ? deck.autoChopLoop (audio.getReadPointer (0), audio.getReadPointer (1), audio.getNumSamples(), rate)
                    : deck.loadPadSample (0, audio.getReadPointer (0), audio.getReadPointer (1), audio.getNumSamples(), rate,
                                          "BENCH");
    }

    /** The yardstick: the 60 s WAV imported now, the best of five after one that warms the file
        cache and the processor up. */
    double yardstickSeconds (Tz48AudioProcessor& p, bool loop)
    {
        static std::map<bool, double> measured;
        if (auto found = measured.find (loop); found != measured.end())
            return found->second;
        const auto file = files().get (wav60);
        importOnce (p, file, loop, now);
        double best = 1.0e9;
        for (int i = 0; i < 5; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            importOnce (p, file, loop, now);
            best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        }
        return measured[loop] = best;
    }

    /** Args: case, loop (0 pad, 1 loop), side (0 now, 1 before). */
    void BM_SampleImport (benchmark::State& state)
    {
        const auto which = (int) state.range (0);
        const bool loop = state.range (1) != 0;
        const auto side = (Side) state.range (2);
        Tz48AudioProcessor p;
        const auto file = files().get (which);
        const double yardstick = yardstickSeconds (p, loop);

        // One untimed import first, so every row starts warm (the old RF64 rows are long enough).
        if (! (which == rf64Sparse8GB && side == before))
            importOnce (p, file, loop, side);

        double total = 0.0;
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            if (! importOnce (p, file, loop, side))
                state.SkipWithError ("import failed");
            total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }
        state.counters["x_yardstick"] = total / (double) state.iterations() / yardstick;
        constexpr const char* names[] = { "wav60", "flacStreamed30min", "rf64Sparse8GB", "flacStated70s", "ogg70" };
        constexpr const char* sides[] = { "now", "before" };
        state.SetLabel (std::string (names[which]) + (loop ? " loop " : " pad ") + sides[side]);
    }

    void registerImports()
    {
        for (const int which : { wav60, flacStreamed30min, rf64Sparse8GB, flacStated70s, ogg70 })
            for (const int loop : { 0, 1 })
                for (const int side : { before, now })
                    benchmark::RegisterBenchmark ("BM_SampleImport", BM_SampleImport)
                        ->Args ({ which, loop, side })
                        // The RF64 file's "before" rows take minutes each: one import.
                        ->Iterations (which == rf64Sparse8GB && side == before ? 1 : 3)
                        ->UseRealTime()
                        ->Unit (benchmark::kMillisecond);
    }
    [[maybe_unused]] const bool registered = (registerImports(), true);
} // namespace
