// The engine's graphics API and device, and the texture operations on it.
//
// Threads: SetD3D9Device/SetD3D11Device and UploadFrame run on the engine's render thread;
// CreatePlayerTexture and ReleasePlayerTexture on the thread that loads or frees a player (the
// calling thread, under the player's locks); AdoptHostTexture on the caller of
// SetTexturePointer. The record's fields are written by SetUnityFeatures (scripting thread)
// and device registration (render thread) and read by both, so each is an atomic value; no
// lock pairs them (a device and its type are replaced together only by registration, on the
// render thread, which is also where uploads read them).
//
// OpenGL: AdoptHostTexture makes no OpenGL call (the caller may have no context current); the
// texture's size and internal format are read on the render thread at its first upload through
// its record (UploadToRecord). Every OpenGL upload is checked with one glGetError after it: an
// upload that OpenGL refused returns false. An error that the engine left pending on the
// context is taken for the upload's (and consumed): that upload then counts as failed and is
// made again at the next render event.
//
// Units: frame rows are rowBytes bytes; for the block formats (FrameFormat 9 DXT1, 10 and 11
// DXT5) a row is a row of 4x4 blocks, so `rows` counts block rows. Texture sizes are texels.
// The OpenGL paths need the calling thread to have the engine's context current.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct IDirect3DDevice9;
struct ID3D11Device;
struct TextureRecord;

struct GraphicsDevice {
  std::atomic<bool> createTextures{false};  // SetUnityFeatures' first argument
  std::atomic<bool> directGLUpload{false};  // SetUnityFeatures' second argument
  std::atomic<std::int32_t> deviceType{-1};  // -1 none, 0 OpenGL, 1 Direct3D 9, 2 Direct3D 11
  std::atomic<bool> skipNextRenderEvent{false};
  std::atomic<IDirect3DDevice9*> d3d9Device{nullptr};  // the engine's; no reference taken
  std::atomic<ID3D11Device*> d3d11Device{nullptr};     // the engine's; no reference taken
};

// The process-wide record, reset when the library is loaded.
GraphicsDevice& TheGraphicsDevice();

void SetD3D9Device(IDirect3DDevice9* device, std::int32_t eventKind);
void SetD3D11Device(ID3D11Device* device);

// Creates a dynamic texture for the current device into *slot (a record is made when *slot is
// null; one that exists is released and refilled). False when nothing could be created.
bool CreatePlayerTexture(TextureRecord** slot, std::uint32_t width, std::uint32_t height,
                         std::int32_t frameFormat);
// Records a texture the engine made and reads its size from the graphics API (Direct3D); an
// OpenGL texture is recorded with size and format 0, read at its first UploadToRecord.
void AdoptHostTexture(TextureRecord** slot, void* nativeTexture);
// Drops the plug-in's references on an owned texture; leaves a host texture alone.
void ReleasePlayerTexture(TextureRecord* record);
// Writes one frame (rows of rowBytes bytes, unitsAcross texels or blocks across) into the
// texture. False when nothing was written: no device, a null texture or frame, a failed lock
// or map, or a block format on an OpenGL context without S3TC or without GLEW's entry point.
bool UploadFrame(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                 std::int32_t rows, std::int32_t frameFormat, void* nativeTexture,
                 std::int32_t textureWidth, std::int32_t textureHeight, bool dynamic);
// What an OpenGL upload met: OpenGL's error (0 none) and the texture's format and size as the
// upload took them. For the log of a failed upload.
struct GLUploadReport {
  std::uint32_t error = 0;
  std::uint32_t internalFormat = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
// UploadFrame into the player's texture record (render thread, the player's `mutex` held). On
// OpenGL an undescribed record is first described (DescribeGLTexture), and the upload takes the
// texture's own size and format; a refused upload leaves the record undescribed again (the
// engine may have given the name new storage). `report` (may be null) tells what OpenGL said.
bool UploadToRecord(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                    std::int32_t rows, std::int32_t frameFormat, TextureRecord& record,
                    GLUploadReport* report = nullptr);
// A texture mapped for one frame's rows: `maxRows` rows of `pitch` bytes from `rows`. The
// bytes may be written from any thread until UnmapTexture; the pitch is the driver's and need
// not be the frame's row bytes. Holds the references the unmap needs.
struct MappedTexture {
  std::uint8_t* rows = nullptr;
  std::int32_t pitch = 0;
  std::int32_t maxRows = 0;  // the texture's rows: block rows for the block formats
  void* context = nullptr;   // ID3D11DeviceContext, one reference
  void* resource = nullptr;  // ID3D11Resource, one reference
};
// The record's texture is written between a map and an unmap that the caller may split
// (MapTexture, then copies from any threads, then UnmapTexture): a texture the plug-in created
// (dynamic) on Direct3D 11. Other textures go up in one UploadToRecord.
bool UploadsThroughMap(const TextureRecord& record);
// Render thread (the immediate context is the engine's and not thread-safe: map and unmap
// only there). Maps such a texture with D3D11_MAP_WRITE_DISCARD for a frame of `frameFormat`.
// False when the record's texture is not such a texture or the map failed: nothing is held and
// the texture is unchanged.
bool MapTexture(const TextureRecord& record, std::int32_t frameFormat, MappedTexture* out);
// Render thread, once every write into the mapped rows has finished; clears *mapped.
void UnmapTexture(MappedTexture& mapped);

// Copies rows between buffers of different pitch: one block copy when the pitches agree,
// otherwise min(pitches) bytes per row; at most maxRows rows.
void CopyRows(const std::uint8_t* source, std::int32_t sourcePitch, std::int32_t rows,
              std::uint8_t* destination, std::int32_t destinationPitch, std::int32_t maxRows);

// The OpenGL branch of UploadFrame, taken whatever deviceType says (the direct OpenGL upload
// uses it for block formats): binds textureName and writes the frame at its origin, textureWidth
// x textureHeight texels for the block formats, min(unitsAcross, rowBytes / 4) x rows otherwise.
// Block frames go up in the texture's own compressed format where it is one that holds such
// blocks (DXT1: GL_COMPRESSED_{RGB,RGBA,SRGB,SRGB_ALPHA}_S3TC_DXT1_EXT; DXT5:
// GL_COMPRESSED_{RGBA,SRGB_ALPHA}_S3TC_DXT5_EXT), in the linear RGB DXT1 or RGBA DXT5 format
// otherwise (which OpenGL then refuses). `internalFormat` is the texture's, 0 when not known:
// it is then read from the texture (one more query). One glGetError after the upload: false
// when OpenGL reported an error; `report` (may be null) receives the error and what was used.
bool UploadFrameGL(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                   std::int32_t rows, std::int32_t frameFormat, std::uint32_t textureName,
                   std::int32_t textureWidth, std::int32_t textureHeight,
                   std::uint32_t internalFormat = 0, GLUploadReport* report = nullptr);

// The unpack state the OpenGL uploads read their frames with: no pixel unpack buffer bound (a
// frame is a pointer, not an offset into a buffer), rows tight and aligned to 4 bytes, nothing
// skipped, no block parameters for compressed rows. The engine may leave any other state on
// its context. The outermost scope on a thread sets it at its first Set() and gives the
// engine's state back when it ends; scopes inside it change nothing, so a render pass sets the
// state once for all of its uploads. Needs the context current from Set() to the scope's end.
class GLUnpackScope {
 public:
  GLUnpackScope();
  ~GLUnpackScope();
  GLUnpackScope(const GLUnpackScope&) = delete;
  GLUnpackScope& operator=(const GLUnpackScope&) = delete;
  // Sets the upload state (once: later calls do nothing), saving the engine's.
  void Set();

 private:
  bool outermost_ = false;
  bool set_ = false;
  std::int32_t saved_[9] = {};  // the engine's values, restored at the end
};

// OpenGL, texel formats (FrameFormat 0 to 4, 32-bit texels in blue, green, red, fourth-byte
// order): true when the record's texture was described and its driver takes uploads of its
// internal format in GL_RGBA order (GL_TEXTURE_IMAGE_FORMAT; Mesa answers so, and converts a
// GL_BGRA upload texel by texel on the calling thread). The caller may then swap each texel's
// first and third bytes (SwapRedBlue, on any threads) and upload with UploadRgbaToRecord: the
// texture receives the same texels as from a GL_BGRA upload of the frame.
bool PrefersRgbaUpload(const TextureRecord& record, std::int32_t frameFormat);
// Writes `bytes` bytes of 32-bit texels from `source` to `destination` with the first and third
// byte of each texel swapped (bytes a multiple of 4). The buffers do not overlap.
void SwapRedBlue(const std::uint8_t* source, std::uint8_t* destination, std::size_t bytes);
// UploadToRecord for a frame whose texels are in GL_RGBA order (see PrefersRgbaUpload): one
// glTexSubImage2D of min(unitsAcross, rowBytes / 4) x rows texels, checked; a refused upload
// leaves the record to be described again. Render thread, context current.
bool UploadRgbaToRecord(const std::uint8_t* pixels, std::int32_t unitsAcross, std::int32_t rowBytes,
                        std::int32_t rows, TextureRecord& record, GLUploadReport* report = nullptr);

// Reads an OpenGL texture's level-0 size and internal format into the record (binds it; needs
// the context current). A name that is no texture reads as 0 x 0, format 0.
void DescribeGLTexture(TextureRecord& record);

// True once GLEW has loaded glCompressedTexSubImage2D and the current context offers
// GL_EXT_texture_compression_s3tc (looked up once per process, after GLEW is ready).
bool GLBlockUploadAvailable();

// FrameFormat 9 (DXT1), 10 and 11 (DXT5) are 4x4 block formats; every other value is 32-bit.
constexpr bool IsBlockFormat(std::int32_t frameFormat) {
  return frameFormat == 9 || frameFormat == 10 || frameFormat == 11;
}
// Bytes of one 4x4 block (8 for DXT1, 16 for DXT5); 4 bytes per texel for the other formats.
constexpr std::int32_t UnitBytes(std::int32_t frameFormat) {
  return frameFormat == 9 ? 8 : IsBlockFormat(frameFormat) ? 16 : 4;
}
