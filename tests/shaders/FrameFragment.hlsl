// The fragment stage the shader test runs: FramewellColor.hlsl's fragment function named by
// FRAMEWELL_ENTRY, over a Direct3D 10 style texture (the sampler syntax HLSL front ends outside
// the engine take), with the frame's texture coordinates from the test's vertex stage.
Texture2D _MainTex;
SamplerState sampler_MainTex;
#define FRAMEWELL_SAMPLE(uv) _MainTex.Sample(sampler_MainTex, uv)
#include "FramewellColor.hlsl"

float4 main(float2 uv : TEXCOORD0) : SV_Target
{
    return FRAMEWELL_ENTRY(uv);
}
