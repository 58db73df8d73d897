/*
 * Reads the whole clip once to check it, then again to send each picture through the encoder, the
 * counter and the file writer. Refused input or a refused pattern returns 2 before a component is
 * created; later failures return 1. One packet serves the whole run: each picture is repacked from
 * planes into its buffer, stamped with times and handed to the encoder. A failed write travels
 * back through the counter as the result of that call, which ends the loop.
 */
#include "grab.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "com/activation.h"
#include "com/object.h"
#include "com/ptr.h"
#include "framework/base_component_impl.h"
#include "framework/class_ids.h"
#include "framework/device_interfaces.h"
#include "framework/klm_enums.h"
#include "framework/stream_packet.h"
#include "gui/types.h"
#include "media_files/board_layout.h"
#include "media_files/run_files.h"
#include "media_files/y4m.h"
#include "registry/registry.h"
#include "stream_components/file_name_pattern.h"
#include "win32/debug.h"
#include "win32/strings.h"

namespace kr4grab {
namespace {

constexpr int kMaxWidth = 720, kMaxHeight = 600;

// Passes each image on to the file writer and counts those written: a write that
// fails comes back as the delivery's result.
class CImageCounter : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CImageCounter)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  HRESULT ProcessPacket(LONG, IStreamPacket* packet) override {
    const HRESULT hr = Deliver(packet);
    if (FAILED(hr)) return hr;
    // Reached only after a successful delivery, so after a failure this is still the number of
    // images before it, and bytes is the size of the last good one.
    ++images;
    packet->get_ActualDataLength(&bytes);
    return hr;
  }
  LONG images = 0, bytes = 0;
};

// The device control's video format block: rectangles, interlacing, 4:3, and the bitmap
// header of 16-bit pictures at byte 72.
void BoardFormat(int width, int height, BYTE (&format)[112]) {
  // Bytes that no copy below covers stay zero.
  std::memset(format, 0, sizeof format);
  const std::int32_t rect[4] = {0, 0, width, height};
  std::memcpy(format, rect, sizeof rect);
  std::memcpy(format + 16, rect, sizeof rect);
  // More than 288 lines means two interlaced fields: 576 gives 1, 288 gives 0.
  const std::uint32_t interlaced = height > 288, aspect[2] = {4, 3};
  std::memcpy(format + 48, &interlaced, 4);
  std::memcpy(format + 56, aspect, sizeof aspect);
  BITMAPINFOHEADER bitmap = {};
  bitmap.biSize = sizeof bitmap;
  bitmap.biWidth = width;
  bitmap.biHeight = height;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 16;
  bitmap.biSizeImage = static_cast<DWORD>(media::BoardPictureBytes(width, height));
  std::memcpy(format + 72, &bitmap, sizeof bitmap);
}

// Finds the parameter by name and returns whether it was found; a component without the parameter
// interface also gives false. The name's BSTR belongs to this function and is freed on both
// outcomes.
bool SetParameter(IBaseComponent* component, const char16_t* name, LONG value) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(component);
  Kr4ComPtr<IxParameter> parameter;
  BSTR text = SysAllocString(name);
  const bool found = parameters && parameters->get_ParameterByName(text, &parameter) == S_OK;
  SysFreeString(text);
  if (found) parameter->put_Value(value);
  return found;
}

// The encoder feeding the counter, which feeds the file writer.
struct Chain {
  Kr4ComPtr<IBaseComponent> encoder, writer, counterHolder;
  // A plain pointer to the object that counterHolder keeps alive, used to read the totals; it must
  // not outlive the holder.
  CImageCounter* counter = nullptr;

  // The file name, the parameters and both connections are in place before the encoder starts, so
  // the first picture meets a complete chain. On false, message holds the reason where a component
  // is missing or cannot be initialized.
  bool Create(const Options& o, std::string& message) {
    if (FAILED(encoder.CoCreateInstance(CLSID_ImageEncoder)) ||
        FAILED(writer.CoCreateInstance(CLSID_IncrementalFileWriter))) {
      message =
          "the image encoder or the file writer is not registered (register libCorvanet.so "
          "and libkr4host_objects.so with kr4reg)";
      return false;
    }
    Kr4CreateComObject<CImageCounter>(nullptr, IID_IBaseComponent,
                                      reinterpret_cast<void**>(&counterHolder));
    // The interface pointer came from a CImageCounter created just above, which is what makes this
    // downcast valid.
    counter = static_cast<CImageCounter*>(counterHolder.Get());
    Kr4ComPtr<IMindlessFileWriter> files;
    files.QueryFrom(writer.Get());
    BSTR pattern = SysAllocString(Kr4Utf8ToUtf16(o.pattern).c_str());
    files->put_filename(pattern);
    SysFreeString(pattern);
    if (FAILED(encoder->Initialize(nullptr))) {
      message = "the image encoder has no packet pool (register libkr4host_objects.so with kr4reg)";
      return false;
    }
    SetParameter(encoder.Get(), u"Image Format", o.grey ? IMF_RGB24_GRAY : IMF_RGB24);
    SetParameter(encoder.Get(), u"Image Width", o.width);
    SetParameter(encoder.Get(), u"Image Height", o.height);
    SetParameter(encoder.Get(), u"Image Distance", o.every);
    SetParameter(encoder.Get(), u"Image Field", o.field);
    encoder->Connect(0, counterHolder.Get(), 0);
    counterHolder->Connect(0, writer.Get(), 0);
    return encoder->Start(0, nullptr) == S_OK;
  }

  ~Chain() {
    if (!encoder) return;
    encoder->Stop(0, nullptr);
    encoder->DisconnectAll();
    counterHolder->DisconnectAll();
    encoder->UnInitialize(nullptr);
  }
};

// A readable 4:2:2 file of board-sized pictures with no damaged marker; the reader stays at its
// first picture. A clip cut inside a picture is grabbed to its last whole one: `end` says where.
bool CheckInput(media::Y4mReader& reader, const std::string& path, long& pictures, std::string& end,
                std::string& message) {
  std::string error;
  if (!reader.OpenFile(path, error)) {
    message = path + ": " + error;
    return false;
  }
  const media::Y4mHeader& header = reader.Header();
  // The width rule comes from the board layout, which packs pixels in groups of 16.
  if (header.chroma != media::Chroma::k422 || header.width % 16 != 0 || header.width > kMaxWidth ||
      header.height > kMaxHeight) {
    message = path + ": not 4:2:2 pictures of a width in steps of 16, at most 720x600";
    return false;
  }
  // The check reads to the end of the clip, so the place of the first picture is kept for RunGrab
  // to read the same pictures again.
  const std::streampos first = reader.Position();
  media::Y4mReader::Result result;
  // With no buffer given, this only walks the pictures, so a damaged marker late in the clip is
  // found before the first image is written.
  while ((result = reader.Next(nullptr, error)) == media::Y4mReader::Result::kPicture) {
  }
  // Zero pictures read is refused whatever ended the reading, and the reader's own error is
  // preferred to the general text.
  if (result == media::Y4mReader::Result::kBad || reader.PicturesRead() == 0) {
    message = path + ": " + (error.empty() ? "no pictures" : error);
    return false;
  }
  if (result == media::Y4mReader::Result::kCutShort)
    end = media::PicturesEndNote(header.Rate(), reader.PicturesRead(), error);
  pictures = static_cast<long>(reader.PicturesRead());
  return reader.Seek(first);
}

// Images that would all go to one file are refused before anything is written.
bool CheckPattern(const Options& o, long pictures, std::string& message) {
  // Rounds up, because the first picture of each group is the one grabbed: 50 pictures at every 25
  // give 2 images, 51 give 3.
  const long images = (pictures + o.every - 1) / o.every;
  if (images < 2 || sinks::NumbersFiles(o.pattern)) return true;
  message = o.pattern + ": no counter escape (%0), so its " + std::to_string(images) +
            " images would overwrite each other";
  return false;
}

// The file writer's own line on why it could not write, from the debugger output.
std::string WriterFailure(const std::string& debugText) {
  std::istringstream lines(debugText);
  std::string line, failure = "cannot write the images";
  // The last line starting with "--- " wins and loses those four characters; without such a line
  // the general text stays.
  while (std::getline(lines, line))
    if (line.rfind("--- ", 0) == 0) failure = line.substr(4);
  return failure;
}

}  // namespace

int RunGrab(const Options& o, std::string& message) {
  media::Y4mReader reader;
  long pictures = 0;
  std::string end;
  // The order matters: CheckInput sets pictures, which CheckPattern needs to work out the number
  // of images.
  if (!CheckInput(reader, o.input, pictures, end, message) || !CheckPattern(o, pictures, message))
    return 2;
  // The writer is found in the registry, and the run holds its first image from here to its end,
  // so that another run writing the same images is refused before any is written.
  const media::RunInput registry(Kr4RegistryPath());
  media::RunHold firstImage;
  if (!firstImage.Take(sinks::ExpandFileName(o.pattern, 0), message)) return 1;
  const media::Y4mHeader header = reader.Header();
  // Declared before the chain and so destroyed after it, the capture covers whatever the writer
  // prints during its life; WriterFailure picks the reason out of that text.
  Kr4DebugCapture debugOutput;
  Chain chain;
  if (!chain.Create(o, message)) return 1;

  std::vector<std::uint8_t> planar(header.PictureBytes());
  const std::size_t boardBytes = media::BoardPictureBytes(header.width, header.height);
  Kr4ComPtr<IStreamPacket> packet;
  packet.Attach(new CStreamPacket(static_cast<LONG>(boardBytes), nullptr));
  BYTE format[112];
  BoardFormat(header.width, header.height, format);
  packet->put_Format(format, sizeof format);
  packet->put_ActualDataLength(static_cast<LONG>(boardBytes));
  BYTE* board = nullptr;
  // This points at the packet's own buffer, so packing a picture into board fills the packet
  // directly and overwrites the picture before it.
  packet->get_Pointer(&board);
  // Ten-millionths of a second per picture, rounded down: 25:1 gives 400000, 30000:1001 gives
  // 333666.
  const LONGLONG duration = 10000000LL * header.rateDenominator / header.rateNumerator;
  std::string error;
  for (LONGLONG frame = 0; reader.Next(planar.data(), error) == media::Y4mReader::Result::kPicture;
       ++frame) {
    // The planes lie one after another: at 720x576, Cb starts at byte 414720 and Cr 207360 bytes
    // later, at 622080.
    const std::uint8_t* y = planar.data();
    const std::uint8_t* cb = y + header.LumaBytes();
    media::PackBoardLayout(y, cb, cb + header.ChromaBytes(), header.width, header.height,
                           media::BoardFieldsApart(header.height), board);
    // Stream time runs in the duration's units and media time counts pictures: at 25:1, frame 2
    // runs from 800000 to 1200000, with media time 2 to 3.
    LONGLONG start = frame * duration, stop = start + duration, mediaStop = frame + 1;
    packet->put_Time(&start, &stop);
    packet->put_MediaTime(&frame, &mediaStop);
    if (FAILED(chain.encoder->Receive(0, packet.Get()))) {
      message = WriterFailure(debugOutput.Text()) + " (" + std::to_string(chain.counter->images) +
                " images written before it)";
      return 1;
    }
  }
  // A clip cut short still counts as a success, so its note goes to stderr, apart from the summary
  // in message.
  if (!end.empty()) std::fprintf(stderr, "kr4grab: %s: %s\n", o.input.c_str(), end.c_str());
  message = std::to_string(chain.counter->images) + " images of " + std::to_string(o.width) + "x" +
            std::to_string(o.height) + " written (" + std::to_string(chain.counter->bytes) +
            " bytes each)";
  return 0;
}

}  // namespace kr4grab
