// Packed 4:2:2 YUV frames (FrameFormat 1 YUY2, 2 UYVY, 3 YVYU, 4 HDYC) in a linear BGRA texture of
// width/2 x height texels (two pixels per texel, point-sampled), to RGB.
// The conversion is FramewellColor.hlsl's FramewellFragPacked422; FramewellVideoPlayer sets the properties.
Shader "Framewell/Packed422"
{
    Properties
    {
        _MainTex ("Frame", 2D) = "black" {}
        [ToggleUI] _FlipY ("Frame rows top first", Float) = 1
        _PackedLayout ("Layout: 1 YUY2, 2 UYVY, 3 YVYU, 4 HDYC", Float) = 1
        _LumaCoefficients ("Kr, Kb (BT.601 0.299, 0.114; BT.709 0.2126, 0.0722)", Vector) = (0.299, 0.114, 0, 0)
        [ToggleUI] _FullRange ("Full range", Float) = 0
    }
    SubShader
    {
        Tags { "RenderType" = "Opaque" "Queue" = "Geometry" }
        Pass
        {
            CGPROGRAM
            #pragma vertex FramewellVertex
            #pragma fragment FramewellFragment
            #include "UnityCG.cginc"

            sampler2D _MainTex;
            float4 _MainTex_ST;
            #define FRAMEWELL_SAMPLE(uv) tex2D(_MainTex, uv)
            #include "FramewellColor.hlsl"

            struct FramewellVaryings
            {
                float4 position : SV_POSITION;
                float2 uv : TEXCOORD0;
            };

            FramewellVaryings FramewellVertex(appdata_base v)
            {
                FramewellVaryings o;
                o.position = UnityObjectToClipPos(v.vertex);
                o.uv = TRANSFORM_TEX(v.texcoord.xy, _MainTex);
                return o;
            }

            float4 FramewellFragment(FramewellVaryings i) : SV_Target
            {
                return FramewellFragPacked422(i.uv);
            }
            ENDCG
        }
    }
    Fallback Off
}
