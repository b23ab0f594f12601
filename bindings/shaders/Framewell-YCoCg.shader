// HAP Q frames (FrameFormat 11): scaled YCoCg in a linear DXT5 texture, to RGB.
// The conversion is FramewellColor.hlsl's FramewellFragYCoCg; FramewellVideoPlayer sets the properties.
Shader "Framewell/YCoCg"
{
    Properties
    {
        _MainTex ("Frame", 2D) = "black" {}
        [ToggleUI] _FlipY ("Frame rows top first", Float) = 1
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
                return FramewellFragYCoCg(i.uv);
            }
            ENDCG
        }
    }
    Fallback Off
}
