/*
 * Holds the process-wide device record and routes each texture operation to the Direct3D 9,
 * Direct3D 11 or OpenGL code by the device type found at the time of the call. Registration fills
 * in the record; the operations then load the type and the matching device pointer from it. A
 * player's texture lives in a TextureRecord behind a caller's slot, filled by creation or adoption
 * and then used by uploads. With no type registered, creation and uploads return false.
 */
#include "texture/GraphicsDevice.h"

#include <cstring>

#include "texture/TextureApis.h"
#include "texture/TextureRecord.h"

namespace {

// These match the values of GraphicsDevice::deviceType; its initial -1 has no constant and ends in
// the default branch of each switch.
constexpr std::int32_t kOpenGL = 0;
constexpr std::int32_t kDirect3D9 = 1;
constexpr std::int32_t kDirect3D11 = 2;

// The OpenGL name travels in the low 32 bits of the pointer-sized handle.
std::uint32_t GLName(void* handle) {
  // The step through uintptr_t is needed because a pointer cannot be cast straight to a narrower
  // integer. A handle of 0x100000007 gives name 7.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// A slot's record, made all zero when the slot is empty; an existing one is released first.
TextureRecord& ReuseRecord(TextureRecord** slot) {
  if (*slot == nullptr) {
    *slot = new TextureRecord();
  } else {
    // Only the texture is released. The TextureRecord object stays, so pointers to it remain
    // valid, and both callers then overwrite its fields.
    ReleasePlayerTexture(*slot);
  }
  return **slot;
}

}  // namespace

GraphicsDevice& TheGraphicsDevice() {
  // Built by the first call; C++11 makes other threads that arrive meanwhile wait for it.
  static GraphicsDevice device;
  return device;
}

void SetD3D9Device(IDirect3DDevice9* device, std::int32_t eventKind) {
  GraphicsDevice& record = TheGraphicsDevice();
  record.d3d9Device = device;
  // Stored after the pointer, so a thread that reads this type from here also finds the device
  // set.
  record.deviceType = kDirect3D9;
  // Kinds outside 0 to 3 still replace the device but leave the flag as it was.
  if (eventKind == 0) {
    record.skipNextRenderEvent = false;
  } else if (eventKind >= 1 && eventKind <= 3) {
    record.skipNextRenderEvent = true;
  }
}

void SetD3D11Device(ID3D11Device* device) {
  GraphicsDevice& record = TheGraphicsDevice();
  record.d3d11Device = device;
  record.deviceType = kDirect3D11;
}

void CopyRows(const std::uint8_t* source, std::int32_t sourcePitch, std::int32_t rows,
              std::uint8_t* destination, std::int32_t destinationPitch, std::int32_t maxRows) {
  const std::int32_t n = rows < maxRows ? rows : maxRows;
  // n is zero or negative when either row count is, so this one test covers both.
  if (source == nullptr || destination == nullptr || n <= 0 || sourcePitch <= 0 || destinationPitch <= 0)
    return;
  if (sourcePitch == destinationPitch) {
    // Takes padding bytes along: 3 rows at pitch 16 copy 48 bytes. The product is formed in size_t
    // so that it cannot overflow 32 bits.
    std::memcpy(destination, source, static_cast<std::size_t>(sourcePitch) * static_cast<std::size_t>(n));
    return;
  }
  // With pitches 12 and 16, each row copies 12 bytes and the destination's last 4 keep their old
  // content.
  const std::size_t width = static_cast<std::size_t>(sourcePitch < destinationPitch ? sourcePitch : destinationPitch);
  for (std::int32_t r = 0; r < n; ++r) {
    std::memcpy(destination, source, width);
    source += sourcePitch;
    destination += destinationPitch;
  }
}

bool CreatePlayerTexture(TextureRecord** slot, std::uint32_t width, std::uint32_t height,
                         std::int32_t frameFormat) {
  if (slot == nullptr) return false;
  TextureRecord& record = ReuseRecord(slot);
  // Clears what the previous texture left, so Create starts from default fields.
  record = TextureRecord{};
  const GraphicsDevice& device = TheGraphicsDevice();
  bool created = false;
  switch (device.deviceType.load()) {
    case kDirect3D9:
      created = texture_d3d9::Create(device.d3d9Device.load(), record, width, height, frameFormat);
      break;
    case kDirect3D11:
      created = texture_d3d11::Create(device.d3d11Device.load(), record, width, height, frameFormat);
      break;
    default:  // OpenGL textures are always the engine's; without a device nothing is made
      break;
  }
  // After a failure the slot still holds a record, but one with a null texture that is not owned,
  // which ReleasePlayerTexture skips.
  if (!created) record = TextureRecord{};
  return created;
}

void AdoptHostTexture(TextureRecord** slot, void* nativeTexture) {
  if (slot == nullptr) return;
  TextureRecord& record = ReuseRecord(slot);
  std::int32_t width = 0;
  std::int32_t height = 0;
  // A null texture is accepted: it detaches the old one and leaves a record of size 0 x 0.
  if (nativeTexture != nullptr) {
    switch (TheGraphicsDevice().deviceType.load()) {
      case kDirect3D9:
        texture_d3d9::ReadSize(nativeTexture, &width, &height);
        break;
      case kDirect3D11:
        texture_d3d11::ReadSize(nativeTexture, &width, &height);
        break;
      default:  // OpenGL: described at the first upload, on the render thread
        break;
        break;
    }
  }
  // Not owned keeps ReleasePlayerTexture away from it, not dynamic keeps it off the map path, and
  // format 0 makes UploadToRecord describe it first.
  record = TextureRecord{nativeTexture, false, false, width, height, 0};
}

void ReleasePlayerTexture(TextureRecord* record) {
  if (record == nullptr || !record->owned) return;
  switch (TheGraphicsDevice().deviceType.load()) {
    case kDirect3D9:
      texture_d3d9::Release(*record);
      break;
    case kDirect3D11:
      texture_d3d11::Release(*record);
      break;
    default:
      break;
  }
}

bool UploadFrame(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                 std::int32_t rows, std::int32_t frameFormat, void* nativeTexture,
                 std::int32_t textureWidth, std::int32_t textureHeight, bool dynamic) {
  if (nativeTexture == nullptr || pixels == nullptr || rowBytes <= 0 || rows <= 0) return false;
  const GraphicsDevice& device = TheGraphicsDevice();
  switch (device.deviceType.load()) {
    case kDirect3D9:
      // Direct3D takes the row length from rowBytes alone; unitsAcross matters only to the OpenGL
      // branch.
      return texture_d3d9::Upload(pixels, rowBytes, rows, frameFormat, nativeTexture, textureHeight, dynamic);
    case kDirect3D11:
      return texture_d3d11::Upload(device.d3d11Device.load(), pixels, rowBytes, rows, frameFormat,
                                   nativeTexture, textureWidth, textureHeight, dynamic);
    case kOpenGL:
      return UploadFrameGL(pixels, unitsAcross, rowBytes, rows, frameFormat, GLName(nativeTexture),
                           textureWidth, textureHeight);
    default:
      return false;
  }
}

bool UploadsThroughMap(const TextureRecord& record) {
  return record.dynamic && record.nativeTexture != nullptr && TheGraphicsDevice().deviceType.load() == kDirect3D11;
}

bool MapTexture(const TextureRecord& record, std::int32_t frameFormat, MappedTexture* out) {
  *out = MappedTexture{};
  // *out is already cleared here, so a refusal leaves the caller with null rows and no references.
  if (!UploadsThroughMap(record)) return false;
  return texture_d3d11::Map(TheGraphicsDevice().d3d11Device.load(), record.nativeTexture, frameFormat,
                            record.height, out);
}

void UnmapTexture(MappedTexture& mapped) { texture_d3d11::Unmap(mapped); }

bool UploadToRecord(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                    std::int32_t rows, std::int32_t frameFormat, TextureRecord& record,
                    GLUploadReport* report) {
  // Anything but a complete OpenGL upload goes through UploadFrame, which rejects the bad input
  // itself. No OpenGL query is spent on it, and report is left untouched.
  if (TheGraphicsDevice().deviceType.load() != kOpenGL || record.nativeTexture == nullptr ||
      pixels == nullptr || rowBytes <= 0 || rows <= 0)
    return UploadFrame(pixels, unitsAcross, rowBytes, rows, frameFormat, record.nativeTexture, record.width,
                       record.height, record.dynamic);
  // Read at the first upload, and again after a refused one: the engine may have given the
  // texture new storage under the same name.
  if (record.glInternalFormat == 0) DescribeGLTexture(record);
  const bool uploaded = UploadFrameGL(pixels, unitsAcross, rowBytes, rows, frameFormat, GLName(record.nativeTexture),
                                      record.width, record.height, record.glInternalFormat, report);
  if (!uploaded) record.glInternalFormat = 0;
  return uploaded;
}
