// Example engine component: plays one movie onto this object's material through the
// Framewell plug-in. Needs Framewell.cs beside it and the plug-in library in Plugins.
//
// Each engine frame the component calls Update on its player and, at the end of the frame,
// queues the plug-in's render event with GL.IssuePluginEvent; on the render thread the plug-in
// then uploads the newest frame of every player into the texture handed over with
// SetTexturePointer. One event serves all players, so several components are fine.
using System;
using System.Collections;
using Framewell;
using UnityEngine;

public class FramewellVideo : MonoBehaviour
{
    [Tooltip("Absolute path, or relative to StreamingAssets")]
    public string moviePath = "movie.mov";
    public bool loop = true;
    [Tooltip("Take DXT (HAP) and packed YUV frames as they are instead of 32-bit BGRA")]
    public bool nativeFormats = true;
    public bool bufferedPlayback = false;

    FramewellPlayer player;
    Texture2D texture;
    IntPtr renderEvent;

    void Start()
    {
        string path = System.IO.Path.IsPathRooted(moviePath)
            ? moviePath : System.IO.Path.Combine(Application.streamingAssetsPath, moviePath);
        if (!FramewellPlayer.Initialise()) { Debug.LogError("Framewell: Init failed"); enabled = false; return; }
        player = new FramewellPlayer();
        var options = new LoadOptions { AcceptNativeFormats = nativeFormats, BufferedPlayback = bufferedPlayback };
        if (!player.Open(path, options)) { Debug.LogError("Framewell: cannot load " + path); enabled = false; return; }

        // The texture the plug-in writes into: BGRA for 32-bit frames, half-width BGRA for packed
        // YUV (two pixels per texel, to be converted by the material's shader), DXT1 or DXT5 for
        // HAP and DXT frames (the engine wants those sizes in multiples of 4).
        int width = player.Width, height = player.Height;
        TextureFormat format = TextureFormat.BGRA32;
        switch (player.Format)
        {
            case FrameFormat.Dxt1: format = TextureFormat.DXT1; break;
            case FrameFormat.Dxt5:
            case FrameFormat.YCoCgDxt5: format = TextureFormat.DXT5; break;
            case FrameFormat.Bgra: break;
            default: width = width * 2 / 4; break;
        }
        texture = new Texture2D(width, height, format, false);
        texture.Apply(false, true);  // make the native texture now; the plug-in writes it from here on
        player.Texture = texture.GetNativeTexturePtr();

        // Frames arrive top row first (except bottom-up BGRA movies); textures start at the bottom.
        Material material = GetComponent<Renderer>().material;
        material.mainTexture = texture;
        if (player.IsTopDown) { material.mainTextureScale = new Vector2(1, -1); material.mainTextureOffset = new Vector2(0, 1); }

        player.Loop = loop;
        player.Play();
        renderEvent = Native.GetRenderEventFunc();
        StartCoroutine(RenderEveryFrame());
    }

    void Update()
    {
        if (player != null) player.Update();
    }

    IEnumerator RenderEveryFrame()
    {
        var endOfFrame = new WaitForEndOfFrame();
        while (true)
        {
            yield return endOfFrame;
            GL.IssuePluginEvent(renderEvent, Native.RenderEventId);
        }
    }

    void OnDestroy()
    {
        if (player != null) player.Dispose();
        player = null;
        if (texture != null) Destroy(texture);
    }
}
