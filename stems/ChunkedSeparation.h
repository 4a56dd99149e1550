#pragma once

#include "stems/StemSeparator.h"

namespace vt
{
// One model run over a chunk: the input spectrogram tensor [1, bins * C, frames, 2] in, the mask tensor
// [1, stems, bins * C, frames, 2] written in place; false with the error set when it failed.
using StemModelCall = std::function<bool (float* input, float* masks, std::string& error)>;

// Called on the thread that begins a chunk's transform (forward true) or its inversions into stems, with the
// chunk's number; tests only.
using ChunkWorkHook = std::function<void (long long chunk, bool forward)>;

// Threads of a chunked separation, the calling one included: the model calls stay on the calling thread while
// the others transform the next chunk and turn the one before into stems.
constexpr int chunkSeparationThreads = 3;
// Tensors in turn: the chunk the model runs on, the next one being transformed, the one before being inverted.
constexpr int inputTensors = 3;
constexpr int maskTensors = 2;

// Cuts the input into overlapping chunks (ends extended by reflection), masks each chunk's spectrogram with the
// model's complex masks and cross-fades the chunks back into one signal per stem and channel. The output is
// assigned only on success. Codec and memory failures escape as exceptions. The model calls are made on the
// calling thread, one at a time, in chunk order; a cancel is seen within a chunk, and no work of the separation
// runs after it returns.
bool separateInChunks (const StemModelDescription& description, const std::vector<std::vector<float>>& input,
                       StemAudio& stems, const StemModelCall& modelCall, const std::function<void (double)>& progress,
                       const std::atomic<bool>* cancel, std::string& error, const ChunkWorkHook& workHook = {});

// No stem may peak more than this above the recording's own peak (or the floor, for a near-silent one):
// masks that amplify that much are not separating anything.
constexpr double loudestStemAboveMixDb = 24.0;
constexpr float quietestMixPeak = 1.0e-3f;

// Empty when every stem holds finite samples within the level bound; otherwise the sentence refusing them.
std::string checkSeparatedStems (const std::vector<std::vector<float>>& input, const StemAudio& stems);

// How many model calls a chunked separation of this many samples (at the model's rate) makes.
long long chunkedSeparationCalls (const StemModelDescription& description, long long length);

// The bytes a chunked separation of this many samples (at the model's rate) holds at its peak.
long long chunkedSeparationBytes (const StemModelDescription& description, long long length);
} // namespace vt
