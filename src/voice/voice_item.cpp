/*
 * Keeps one chain of voice items, one per source path, headed by gFirstVoice and linked through
 * the collection's Next. AcquireVoice finds or appends the item, renames its side files after the
 * source as it is on disk, and opens the packed file through OpenPackedData. When that file is
 * missing or older than the source, it packs with the shared packer, then reads the header and
 * size and closes the handle again. The builder later reopens the item with OpenPackedData, reads
 * with ReadPackedData and closes it. PreparePackedVoice makes the same freshness check without
 * touching the chain, using a packer of its own thread.
 */
#include "voice/voice_item.h"

#include <memory>

#include <sys/stat.h>

#include "base/dos_time.h"
#include "base/native_path.h"
#include "messages/show_mes.h"
#include "voice/packer.h"
#include "voice/sample_rates.h"
#include "voice/sound_packing.h"

namespace korvis::voice {

namespace {

// Head of the chain; ReleaseAllVoices resets it to nullptr before deleting the items.
TvcVoice* gFirstVoice = nullptr;
// Made on first use by Packer; its ErrorCode holds the result of the last pack, which AcquireVoice
// and OpenPackedData read back.
std::unique_ptr<TinfVoice> gPacker;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// ASCII-only folding, true only when both strings end together: "mp3" matches "MP3", but "mp3x"
// and "MP" do not.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

// Goes through FindNativePath, so the name need not match the file on disk exactly; nullopt when
// nothing is found.
std::optional<uint32_t> FileTime(const std::string& name) {
    auto found = base::FindNativePath(name);
    if (!found) return std::nullopt;
    return base::FileDosDateTime(*found);
}

// The decoded and packed files are named after the source as it is on disk and looked up by that
// exact name: a match regardless of case would let x.mp3 and x.MP3 share them.
std::optional<uint32_t> ExactFileTime(const std::string& nativePath) {
    // stat only tells whether the exact name exists; the time itself comes from FileDosDateTime.
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0) return std::nullopt;
    return base::FileDosDateTime(nativePath);
}

bool CanOpen(const std::string& name) {
    std::FILE* f = std::fopen(base::NativePath(name).c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// mp3 is set only for the MP3 kind, so only those sources are decoded before packing.
SoundPackJob PackJob(const std::string& nativeSource, const VoiceFileNames& n, DecodedReuse reuse, uint32_t sourceTime) {
    SoundPackJob job;
    job.source = nativeSource;
    job.decoded = n.decodedFile;
    job.packed = n.packedFile;
    job.mp3 = n.kind == kVoiceKindMp3;
    job.reuse = reuse;
    job.sourceTime = sourceTime;
    return job;
}

// Packs an item's source (decoding it first where needed); the code is left in the packer.
void PackItem(TinfVoice& packer, const TvcVoice& item, DecodedReuse reuse) {
    VoiceFileNames n;
    n.kind = item.Kind;
    n.wavFile = item.WavFile;
    n.decodedFile = item.DecodedFile;
    n.packedFile = item.PackedFile;
    PackSoundFile(packer, PackJob(base::NativePath(item.SourceFile), n, reuse, item.SourceTime));
}

TinfVoice& Packer() {
    // Same settings as the thread_local packer in PreparePackedVoice.
    if (!gPacker) gPacker = std::make_unique<TinfVoice>(3, 11025, 12);
    return *gPacker;
}

}  // namespace

// For "dir\stop12.MP3": the folder is "dir\", the name "stop12.MP3", the base "stop12" and the
// extension "MP3", giving "dir\stop12_MP3.wav" and "dir\stop12_MP3.fvp". Without a dot the
// extension is empty, giving "stop12_.wav".
VoiceFileNames DeriveVoiceFileNames(const std::string& sourceFile) {
    size_t nameStart = sourceFile.size();
    while (nameStart > 0 && !IsSeparator(sourceFile[nameStart - 1])) --nameStart;
    const std::string folder = sourceFile.substr(0, nameStart);
    const std::string name = sourceFile.substr(nameStart);
    // Searched in the name alone, so a dot in a folder name is never taken for the extension.
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    VoiceFileNames n;
    n.kind = EqualsNoCase(ext, "MP3") ? kVoiceKindMp3 : kVoiceKindWav;
    n.decodedFile = folder + base + "_" + ext + ".wav";
    n.wavFile = n.kind == kVoiceKindMp3 ? n.decodedFile : sourceFile;
    n.packedFile = folder + base + "_" + ext + ".fvp";
    return n;
}

// These names come from the path as given; AcquireVoice replaces them with names built from the
// native path once the source is found.
TvcVoice::TvcVoice(const std::string& sourceFile, TvcVoice* after)
    : model::TvcCustomCollection(std::string("Voice"), after), SourceFile(sourceFile) {
    VoiceFileNames n = DeriveVoiceFileNames(sourceFile);
    Kind = n.kind;
    WavFile = std::move(n.wavFile);
    DecodedFile = std::move(n.decodedFile);
    PackedFile = std::move(n.packedFile);
}

TvcVoice::~TvcVoice() { ClosePackedData(this); }

TvcVoice* FirstVoice() { return gFirstVoice; }

void ClosePackedData(TvcVoice* voice) {
    if (voice && voice->PackedHandle) {
        std::fclose(voice->PackedHandle);
        voice->PackedHandle = nullptr;
    }
}

// A count shorter than `count` means the end of the packed data or a read error.
size_t ReadPackedData(TvcVoice* voice, uint8_t* dest, size_t count) {
    if (!voice || !voice->PackedHandle) return 0;
    return std::fread(dest, 1, count, voice->PackedHandle);
}

void SetVoiceIndex(TvcVoice* voice, int16_t index) {
    if (voice) voice->VoiceIndex = index;
}

// The loop opens at most twice: once as it is, and once more after a single pack with
// DecodedReuse::IfPresent.
void OpenPackedData(TvcVoice* voice) {
    if (!voice || voice->PackedHandle) return;
    bool packed = false;
    for (;;) {
        voice->PackedHandle = std::fopen(voice->PackedFile.c_str(), "rb");
        if (voice->PackedHandle) break;
        if (packed) {
            // Packed, yet still not readable: report it rather than packing forever.
            voice->Error.ErrorCode = messages::MesNumber(messages::MesCode::FileReadError);
            return;
        }
        TinfVoice& packer = Packer();
        PackItem(packer, *voice, DecodedReuse::IfPresent);
        voice->Error.ErrorCode = packer.ErrorCode;
        if (voice->Error.ErrorCode != 0) return;
        packed = true;
    }
    // A short header closes the handle but leaves Error as it is; callers see the failure through
    // PackedHandle being nullptr.
    if (std::fread(voice->PackedHeader, 1, 4, voice->PackedHandle) != 4) {
        ClosePackedData(voice);
        return;
    }
    // A header whose first byte is 16 always gets rate code 1 and a zero fourth byte, whatever the
    // file holds.
    if (voice->PackedHeader[0] == 16) {
        voice->PackedHeader[2] = 1;
        voice->PackedHeader[3] = 0;
    }
    // 0 when stat fails, which counts as older than any source with a nonzero time.
    voice->PackedTime = ExactFileTime(voice->PackedFile).value_or(0);
    long size = -1;
    // Seeking back to 4 leaves the handle just after the header; a file of exactly 4 bytes gives
    // PackedSize 0.
    if (std::fseek(voice->PackedHandle, 0, SEEK_END) == 0) size = std::ftell(voice->PackedHandle);
    if (size < 4 || std::fseek(voice->PackedHandle, 4, SEEK_SET) != 0) {
        ClosePackedData(voice);
        return;
    }
    voice->PackedSize = static_cast<int32_t>(size - 4);
}

TvcVoice* AcquireVoice(const std::string& path, const messages::MesSink& sink) {
    if (path.empty()) return nullptr;
    TinfVoice& packer = Packer();
    TvcVoice* last = nullptr;
    for (TvcVoice* v = gFirstVoice; v; v = v->NextVoice()) {
        // Exact string match, so paths that differ in case or separators get items of their own.
        if (v->SourceFile == path) {
            ++v->RefCount;
            return v;
        }
        last = v;
    }
    // Cleared so that the result of an earlier pack cannot become this item's error.
    packer.ErrorCode = 0;
    TvcVoice* item = new TvcVoice(path, last);
    if (!gFirstVoice) gFirstVoice = item;
    item->RefCount = 1;

    // A missing source still leaves the item in the chain with its error; a later lookup of the
    // path returns it with one more reference and shows nothing.
    std::FILE* src = std::fopen(base::NativePath(path).c_str(), "rb");
    if (!src) {
        sink.Show(messages::MesCode::NoVoiceFile, messages::MesArg::Text(item->SourceFile));
        item->Error.ErrorCode = messages::MesNumber(messages::MesCode::NoVoiceFile);
        return item;
    }
    std::fclose(src);
    item->SourceTime = FileTime(path).value_or(0);
    // From here on the files beside the source are named after it as it is on disk.
    VoiceFileNames n = DeriveVoiceFileNames(base::NativePath(path));
    item->WavFile = std::move(n.wavFile);
    item->DecodedFile = std::move(n.decodedFile);
    item->PackedFile = std::move(n.packedFile);

    OpenPackedData(item);

    // An unsigned comparison of DOS date-times; the item is kept, closed and marked.
    if (item->SourceTime > base::NowDosDateTime()) {
        ClosePackedData(item);
        sink.Show(messages::MesCode::VoiceFileFromFuture, messages::MesArg::Text(item->SourceFile));
        item->Error.ErrorCode = messages::MesNumber(messages::MesCode::VoiceFileFromFuture);
        return item;
    }
    // A second try with DecodedReuse::IfNotOlder, reusing the decoded form only when it is not
    // older than the source.
    if (!item->PackedHandle) {
        PackItem(packer, *item, DecodedReuse::IfNotOlder);
        OpenPackedData(item);
    }
    if (item->PackedHandle && item->PackedTime < item->SourceTime) {
        ClosePackedData(item);
        PackItem(packer, *item, DecodedReuse::IfNotOlder);
        // A source that no longer packs must not go on with the packed file of its former self,
        // nor fail without a word.
        if (packer.ErrorCode == 0) OpenPackedData(item);
    }
    if (!item->PackedHandle) {
        int32_t code = packer.ErrorCode;
        // Prefers the packer's code, then any code the item already has, then FileReadError.
        if (code == 0) code = item->Error.ErrorCode != 0 ? item->Error.ErrorCode : messages::MesNumber(messages::MesCode::FileReadError);
        item->Error.ErrorCode = code;
        // The operator fixes the sound file, unless the program could not write beside it.
        sink.Show(code, messages::MesArg::Text(IsOutputFault(code) ? base::NativePath(item->PackedFile) : item->SourceFile));
        return item;
    }
    // The handle is closed here; the builder reopens it through OpenPackedData when it reads the
    // data.
    ClosePackedData(item);
    item->Error.ErrorCode = packer.ErrorCode;
    item->Used = false;
    // Rate codes above 2 are reported, and the item is kept with that error.
    if (item->PackedHeader[2] > 2) {
        // As text: the message's 16-bit field would show 44100 and 48000 as negative numbers.
        sink.Show(messages::MesCode::UnsupportedSampleRate, messages::MesArg::Text(item->SourceFile),
                messages::MesArg::Text(std::to_string(SampleRateOfCode(item->PackedHeader[2]))));
        item->Error.ErrorCode = messages::MesNumber(messages::MesCode::UnsupportedSampleRate);
    }
    return item;
}

void ReleaseAllVoices() {
    TvcVoice* v = gFirstVoice;
    gFirstVoice = nullptr;
    while (v) {
        // Read before delete, since the item and its link are gone afterwards.
        TvcVoice* next = v->NextVoice();
        delete v;
        v = next;
    }
}

int32_t PreparePackedVoice(const std::string& sourceFile) {
    if (sourceFile.empty()) return messages::MesNumber(messages::MesCode::NoVoiceFile);
    if (!CanOpen(sourceFile)) return messages::MesNumber(messages::MesCode::NoVoiceFile);
    // Created once per thread on that thread's first call; neither gPacker nor the chain is
    // touched.
    thread_local TinfVoice packer(3, 11025, 12);
    const std::string native = base::NativePath(sourceFile);
    const VoiceFileNames n = DeriveVoiceFileNames(native);
    const uint32_t sourceTime = FileTime(sourceFile).value_or(0);
    auto packedTime = ExactFileTime(n.packedFile);
    bool current = false;
    // The file counts as current only if it exists, is not older than the source and yields 4
    // header bytes; otherwise it is packed with DecodedReuse::IfNotOlder.
    if (packedTime && *packedTime >= sourceTime) {
        // A packed file too short for its header is made again, as the lookup would.
        std::FILE* f = std::fopen(n.packedFile.c_str(), "rb");
        uint8_t header[4];
        current = f && std::fread(header, 1, 4, f) == 4;
        if (f) std::fclose(f);
    }
    if (current) return 0;
    // Cleared because this thread's packer keeps its code from its previous source.
    packer.ErrorCode = 0;
    return PackSoundFile(packer, PackJob(native, n, DecodedReuse::IfNotOlder, sourceTime));
}

}  // namespace korvis::voice
