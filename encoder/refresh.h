// Forced update spread over the pictures, and the scene-cut test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// H.261 asks that a macroblock be coded intra at least once in every 132 times it is
// transmitted, so that the rounding of decoders' inverse transforms cannot pile up. Instead of a
// whole intra picture, a few macroblocks of each picture take their turn, in a rotation that
// covers the picture every `periodPictures`. A macroblock not transmitted since it was last intra
// is passed over at its turn (a skipped macroblock adds no mismatch), and each one's count of inter
// transmissions is kept, so that the limit holds whatever the decisions between turns.
class RefreshSchedule {
  public:
    static constexpr int kMaxInterTransmissions = 131;

    // `macroblocks`: per picture (99 QCIF, 396 CIF), numbered in coding order; `periodPictures`:
    // pictures per rotation, 1..132.
    explicit RefreshSchedule(int macroblocks, int periodPictures = 132);

    // Whether macroblock `index` of the picture being coded must be intra if it is transmitted:
    // its turn has come and it has been transmitted inter since it was last intra, or it has been
    // 131 times.
    bool MustCodeIntra(int index) const;
    // What was made of it: not transmitted, inter, or intra.
    void Coded(int index, bool transmitted, bool intra);
    // After every macroblock of the picture: the rotation moves on.
    void EndPicture();

  private:
    bool Turn(int index) const { return (index * spread) % period == phase; }

    int period;
    // Neighbours take their turns far apart in time, so that no one region is refreshed at once: a
    // step prime to the period, so that every macroblock has its turn.
    int spread = 1;
    int phase = 0;
    std::vector<uint8_t> interTransmissions;
};

// Whether a picture is a scene cut: intra is the cheaper coding of most of its macroblocks, the
// inter coding of the whole costs more than 1.25 times the intra coding, and more than 2.5 times
// the inter coding of the picture before (content that is hard to predict throughout, a flat
// picture under a pan, noise, is no cut). Give it an estimate of each macroblock's inter cost and
// its intra cost, in the same units.
class SceneCutTest {
  public:
    // A cut picture's errors weigh this many times as much against its bits: it is the
    // reference of the new scene. Measured on the scene cuts of bench/rd.sh (BD-rate over
    // quantizers 4 to 24): 2 saves 1.3 %, 4 2.3 %, 8 2.2 %; coding the cut picture wholly intra
    // instead saves nothing more, with or without the weight.
    static constexpr int kCutWeight = 4;

    void Add(int64_t interCost, int64_t intraCost);
    // `lastInterTotal`: the picture before's InterTotal, negative when there was none.
    bool IsSceneCut(int64_t lastInterTotal) const;
    int64_t InterTotal() const { return interTotal; }
    void Clear() { *this = SceneCutTest(); }

  private:
    int macroblocks = 0;
    int intraCheaper = 0;
    int64_t interTotal = 0;
    int64_t intraTotal = 0;
};

// How much a macroblock's errors weigh against its bits, from how long its source has stood
// still. A macroblock whose source does not change is skipped, picture after picture, and shows
// what its last coding left: an error made there is seen again in every picture until the
// source moves, which a decision that looks at one picture cannot know. The pictures it has stood
// still since it was last transmitted stand for the pictures it will stay so (a still scene
// tends to stay still), and its errors weigh 1 + that many times as much, at most kMaxWeight;
// but only where the reference differs from the source by more than twice the source's own
// change from the last picture, since flicker does not stay.
class StillSource {
  public:
    // Measured on the moving test inputs (BD-rate over quantizers 4 to 24): a fractal zoom that
    // ends on a still picture needs 20 % fewer bits with it, scene cuts 1.8 %, the rest within
    // 0.5 %; 32 saves no more, and the still threshold of one level a sample is between one of
    // half a level (the zoom's still picture flickers by one level) and one of four (a slow zoom
    // loses 6 %). Without the flicker rule the same, but at a bit rate the rate control's fine
    // quantizers then spent 3 times the bits on that flicker for nothing (384 kbit/s).
    static constexpr int kMaxWeight = 17;
    static constexpr int kStillSad = 256;

    // `width` × `height` luma; no macroblock has a source yet to compare with.
    void Reset(int width, int height);
    // Macroblock `index` (coding order) at `offset` in the luma plane, its source rows 16 bytes
    // long, `reference` its place in the reference luma (rows `width` apart): its weight,
    // 1..kMaxWeight, by the pictures its source has been within kStillSad of the last one's; the
    // source is kept for the next picture. Each macroblock's state is its own, so GOBs coded
    // side by side may call this and Coded at once.
    int Observe(int index, int offset, const uint8_t source[256], const uint8_t* reference);
    // A transmitted macroblock has just been given a new coding: it counts again from there.
    void Coded(int index, bool transmitted) {
        if (transmitted) stillPictures[size_t(index)] = 0;
    }

  private:
    static constexpr uint8_t kNoSource = 255;
    int width = 0;
    std::vector<uint8_t> lastY;
    std::vector<uint8_t> stillPictures;  // since transmitted; kNoSource before the first picture
};
