// Framewell's frame conversions, shared by the Framewell shaders. Plain HLSL: it uses nothing of
// the engine's own include files, so any HLSL front end compiles it (the tests compile it to
// SPIR-V and run it on OpenGL against FFmpeg's conversions of the same frames).
//
// Before including, define how the frame texture is sampled, with normalised coordinates:
//     sampler2D _MainTex;
//     #define FRAMEWELL_SAMPLE(uv) tex2D(_MainTex, uv)
// The fragment functions below then give the colour of the frame at `uv` (0,0 is the first
// texel in memory when _FlipY is 0):
//     FramewellFragYCoCg(uv)        scaled YCoCg in DXT5 blocks (FrameFormat 11, HAP Q)
//     FramewellFragPacked422(uv)    packed 4:2:2 YUV (FrameFormat 1 to 4) in a BGRA texture
//                                   of width/2 x height texels, two pixels per texel
//     FramewellFragPassThrough(uv)  BGRA and DXT colour (FrameFormat 0, 9, 10)
//
// Colour space: YCoCg and YUV frames are data, sampled from linear textures, and their RGB is
// gamma-encoded (sRGB-like) colour. Unless UNITY_COLORSPACE_GAMMA is defined (the engine defines
// it in projects in Gamma colour space), the converted colour is decoded to linear light, as a
// Linear project's blending and sRGB render targets expect. Pass-through frames are colour in
// a texture that the engine already decodes on sampling (an sRGB texture in a Linear project),
// so they are returned as sampled.

#ifndef FRAMEWELL_COLOR_HLSL
#define FRAMEWELL_COLOR_HLSL

#ifndef FRAMEWELL_SAMPLE
#error "define FRAMEWELL_SAMPLE(uv) before including FramewellColor.hlsl"
#endif

// Material properties, set by the FramewellVideoPlayer component.
float4 _MainTex_TexelSize;  // 1/width, 1/height, width, height of the texture, in texels
float _FlipY;               // 1: the frame's first row is its top row, show it at the top
float _PackedLayout;        // 1 YUY2 (Y0 U Y1 V), 2 UYVY and 4 HDYC (U Y0 V Y1), 3 YVYU (Y0 V Y1 U)
float4 _LumaCoefficients;   // x: Kr, y: Kb of the YUV matrix (BT.601 0.299, 0.114; BT.709 0.2126, 0.0722)
float _FullRange;           // 0: limited range (Y 16..235, U and V 16..240), 1: full range

// uv with the frame turned upright when _FlipY is set.
float2 FramewellFrameUv(float2 uv)
{
    return _FlipY > 0.5 ? float2(uv.x, 1.0 - uv.y) : uv;
}

// sRGB decoding (IEC 61966-2-1), per channel.
float3 FramewellSrgbToLinear(float3 c)
{
    float3 low = c / 12.92;
    float3 high = pow(max((c + 0.055) / 1.055, 0.0), 2.4);
    return float3(c.r <= 0.04045 ? low.r : high.r,
                  c.g <= 0.04045 ? low.g : high.g,
                  c.b <= 0.04045 ? low.b : high.b);
}

// A gamma-encoded colour as the project's colour space wants it.
float3 FramewellOutputColor(float3 encoded)
{
#ifdef UNITY_COLORSPACE_GAMMA
    return encoded;
#else
    return FramewellSrgbToLinear(encoded);
#endif
}

// Scaled YCoCg as HAP Q stores it in DXT5: Co in red, Cg in green, (scale - 1) x 8 in blue, Y in
// alpha, all 8-bit; chroma is centred on 128 and multiplied by the scale (1, 2 or 4).
float3 FramewellScaledYCoCgToRgb(float4 texel)
{
    float scale = floor(floor(texel.b * 255.0 + 0.5) / 8.0) + 1.0;
    float co = (texel.r * 255.0 - 128.0) / scale;
    float cg = (texel.g * 255.0 - 128.0) / scale;
    float y = texel.a * 255.0;
    return saturate(float3(y + co - cg, y + cg, y - co - cg) / 255.0);
}

// Y'CbCr (each 0..1 as 8-bit code / 255) to R'G'B' with the luma coefficients Kr, Kb.
float3 FramewellYuvToRgb(float y, float u, float v, float2 kRkB, float fullRange)
{
    float3 codes = float3(y, u, v) * 255.0;
    float luma = fullRange > 0.5 ? codes.x / 255.0 : (codes.x - 16.0) / 219.0;
    float chromaScale = fullRange > 0.5 ? 255.0 : 224.0;
    float pb = (codes.y - 128.0) / chromaScale;
    float pr = (codes.z - 128.0) / chromaScale;
    float kr = kRkB.x;
    float kb = kRkB.y;
    float r = luma + 2.0 * (1.0 - kr) * pr;
    float b = luma + 2.0 * (1.0 - kb) * pb;
    float g = (luma - kr * r - kb * b) / (1.0 - kr - kb);
    return saturate(float3(r, g, b));
}

// The bytes of one texel in memory order: a BGRA texture holds byte 0 in blue, 1 in green, 2 in
// red, 3 in alpha.
float4 FramewellTexelBytes(float4 bgra)
{
    return float4(bgra.b, bgra.g, bgra.r, bgra.a);
}

float4 FramewellFragYCoCg(float2 uv)
{
    float4 texel = FRAMEWELL_SAMPLE(FramewellFrameUv(uv));
    return float4(FramewellOutputColor(FramewellScaledYCoCgToRgb(texel)), 1.0);
}

float4 FramewellFragPacked422(float2 uv)
{
    float2 frameUv = FramewellFrameUv(uv);
    // Pixel column in the frame (two per texel), then the centre of the texel that holds it, so
    // the result does not depend on the texture's filter mode.
    float pixel = floor(frameUv.x * _MainTex_TexelSize.z * 2.0);
    float texelX = floor(pixel * 0.5);
    float second = pixel - 2.0 * texelX;  // 0 for the texel's first pixel, 1 for its second
    float rowY = floor(frameUv.y * _MainTex_TexelSize.w);
    float2 texelUv = float2((texelX + 0.5) * _MainTex_TexelSize.x, (rowY + 0.5) * _MainTex_TexelSize.y);
    float4 bytes = FramewellTexelBytes(FRAMEWELL_SAMPLE(texelUv));

    float y0, y1, u, v;
    if (_PackedLayout > 2.5 && _PackedLayout < 3.5)       // YVYU
    {
        y0 = bytes.x; v = bytes.y; y1 = bytes.z; u = bytes.w;
    }
    else if (_PackedLayout > 1.5)                         // UYVY, HDYC
    {
        u = bytes.x; y0 = bytes.y; v = bytes.z; y1 = bytes.w;
    }
    else                                                  // YUY2
    {
        y0 = bytes.x; u = bytes.y; y1 = bytes.z; v = bytes.w;
    }
    float y = second > 0.5 ? y1 : y0;
    float3 rgb = FramewellYuvToRgb(y, u, v, _LumaCoefficients.xy, _FullRange);
    return float4(FramewellOutputColor(rgb), 1.0);
}

float4 FramewellFragPassThrough(float2 uv)
{
    return FRAMEWELL_SAMPLE(FramewellFrameUv(uv));
}

#endif  // FRAMEWELL_COLOR_HLSL
