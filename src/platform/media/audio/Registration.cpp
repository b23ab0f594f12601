// The framework's renderers in the class table. The audio renderer is preferred for PCM and
// float audio (intelligent connect may end an audio stream in it); the MIDI renderer takes
// MIDI streams from the file source.
#include <dshow.h>
#include <streams.h>

#include "platform/media/audio/DSoundRenderer.h"
#include "platform/media/audio/MidiRenderer.h"

namespace fw::media {
namespace {

const ComClassRegistrar kAudioRenderer{{CLSID_DSoundRender, "Audio Renderer", &CDSoundRender::CreateInstance, MERIT_PREFERRED,
                                        {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT}},
                                        {}}};
const ComClassRegistrar kMidiRenderer{{CLSID_AVIMIDIRender, "MIDI Renderer", &CMidiRenderer::CreateInstance, MERIT_NORMAL,
                                       {{MEDIATYPE_Stream, MEDIATYPE_Midi}},
                                       {}}};

}  // namespace
}  // namespace fw::media
