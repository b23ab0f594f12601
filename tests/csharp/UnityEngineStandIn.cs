// A stand-in of the few engine types FramewellVideoPlayer uses, for its test under Mono only
// (never shipped). Written from the engine's documented API: the same names, member signatures
// and enum values, with no rendering behind them. Textures record what is done to them; the
// engine's calls into a component (Awake, Update, LateUpdate) are made by StandIn, by name, as
// the engine makes them.
using System;
using System.Collections.Generic;
using System.Reflection;

namespace UnityEngine.Rendering
{
    public enum GraphicsDeviceType
    {
        Direct3D11 = 2, Null = 4, OpenGLES3 = 11, Metal = 16, OpenGLCore = 17, Direct3D12 = 18, Vulkan = 21,
    }
}

namespace UnityEngine
{
    [AttributeUsage(AttributeTargets.Field)] public sealed class SerializeField : Attribute { }
    [AttributeUsage(AttributeTargets.Field)] public sealed class TooltipAttribute : Attribute
    {
        public TooltipAttribute(string tooltip) { }
    }

    public enum TextureFormat { RGBA32 = 4, DXT1 = 10, DXT5 = 12, BGRA32 = 14 }
    public enum FilterMode { Point = 0, Bilinear = 1, Trilinear = 2 }
    public enum TextureWrapMode { Repeat = 0, Clamp = 1, Mirror = 2, MirrorOnce = 3 }

    public struct Vector4
    {
        public float x, y, z, w;
        public Vector4(float x, float y, float z, float w) { this.x = x; this.y = y; this.z = z; this.w = w; }
        public override string ToString() { return "(" + x + ", " + y + ", " + z + ", " + w + ")"; }
    }

    public class Object
    {
        public string name { get; set; }
        public bool DestroyedForTesting { get; private set; }
        public static void Destroy(Object o) { if (o != null) o.DestroyedForTesting = true; }
        public static bool operator ==(Object a, Object b)
        {
            // Like the engine's: a destroyed object compares equal to null.
            bool aNull = ReferenceEquals(a, null) || a.DestroyedForTesting;
            bool bNull = ReferenceEquals(b, null) || b.DestroyedForTesting;
            if (aNull || bNull) return aNull && bNull;
            return ReferenceEquals(a, b);
        }
        public static bool operator !=(Object a, Object b) { return !(a == b); }
        public override bool Equals(object o) { return ReferenceEquals(this, o); }
        public override int GetHashCode() { return base.GetHashCode(); }
    }

    public class Component : Object
    {
        internal readonly List<Component> siblings = new List<Component>();
        public T GetComponent<T>() where T : Component
        {
            foreach (Component c in siblings) if (c is T) return (T)c;
            return null;
        }
    }

    public class Behaviour : Component { public bool enabled { get; set; } }
    public class MonoBehaviour : Behaviour { }

    public class Shader : Object
    {
        public static readonly HashSet<string> KnownForTesting = new HashSet<string>();
        public static Shader Find(string name)
        {
            return KnownForTesting.Contains(name) ? new Shader { name = name } : null;
        }
    }

    public class Material : Object
    {
        public Shader shader { get; set; }
        public readonly Dictionary<string, object> PropertiesForTesting = new Dictionary<string, object>();
        public void SetTexture(string property, Texture value) { PropertiesForTesting[property] = value; }
        public void SetFloat(string property, float value) { PropertiesForTesting[property] = value; }
        public void SetVector(string property, Vector4 value) { PropertiesForTesting[property] = value; }
    }

    public class Renderer : Component
    {
        Material instance;
        public Material material { get { return instance ?? (instance = new Material()); } set { instance = value; } }
    }

    public class Texture : Object
    {
        public int width { get; protected set; }
        public int height { get; protected set; }
        public FilterMode filterMode { get; set; }
        public TextureWrapMode wrapMode { get; set; }
        static long names = 100;
        readonly IntPtr nativePtr = new IntPtr(System.Threading.Interlocked.Increment(ref names));
        public IntPtr GetNativeTexturePtr() { return nativePtr; }
    }

    public class Texture2D : Texture
    {
        public TextureFormat format { get; private set; }
        public bool LinearForTesting { get; private set; }
        public bool ReadableForTesting { get; private set; }
        public int RawLoadsForTesting { get; private set; }
        public int LastRawSizeForTesting { get; private set; }
        public int AppliesForTesting { get; private set; }

        public Texture2D(int width, int height, TextureFormat textureFormat, bool mipChain, bool linear)
        {
            if (width <= 0 || height <= 0) throw new ArgumentException("texture size " + width + " x " + height);
            this.width = width;
            this.height = height;
            format = textureFormat;
            LinearForTesting = linear;
            ReadableForTesting = true;
        }

        public void LoadRawTextureData(IntPtr data, int size)
        {
            if (!ReadableForTesting) throw new InvalidOperationException("texture is not readable");
            if (data == IntPtr.Zero || size <= 0) throw new ArgumentException("no data");
            // Touch the first and the last byte, as the engine's copy would.
            System.Runtime.InteropServices.Marshal.ReadByte(data);
            System.Runtime.InteropServices.Marshal.ReadByte(data, size - 1);
            RawLoadsForTesting++;
            LastRawSizeForTesting = size;
        }

        public void Apply(bool updateMipmaps) { Apply(updateMipmaps, false); }
        public void Apply(bool updateMipmaps, bool makeNoLongerReadable)
        {
            AppliesForTesting++;
            if (makeNoLongerReadable) ReadableForTesting = false;
        }
    }

    public static class Application
    {
        public static string streamingAssetsPath { get; set; }
    }

    public static class Debug
    {
        public static readonly List<string> MessagesForTesting = new List<string>();
        public static void Log(object message) { MessagesForTesting.Add("log: " + message); }
        public static void LogWarning(object message) { MessagesForTesting.Add("warning: " + message); }
        public static void LogError(object message) { MessagesForTesting.Add("error: " + message); }
    }

    public static class SystemInfo
    {
        public static Rendering.GraphicsDeviceType graphicsDeviceType { get; set; }
        static SystemInfo() { graphicsDeviceType = Rendering.GraphicsDeviceType.Null; }
    }

    public static class Time
    {
        public static int frameCount { get; internal set; }
    }

    public static class GL
    {
        public static readonly List<KeyValuePair<IntPtr, int>> EventsForTesting = new List<KeyValuePair<IntPtr, int>>();
        public static void IssuePluginEvent(IntPtr callback, int eventID)
        {
            EventsForTesting.Add(new KeyValuePair<IntPtr, int>(callback, eventID));
        }
    }

    /// <summary>What the engine does around components: creating them, and calling their
    /// messages once per engine frame.</summary>
    public static class StandIn
    {
        static readonly List<MonoBehaviour> live = new List<MonoBehaviour>();

        /// <summary>A new component of type T, with `renderer` beside it when given; Awake is called.</summary>
        public static T AddComponent<T>(Renderer renderer = null) where T : MonoBehaviour, new()
        {
            var c = new T();
            c.enabled = true;
            if (renderer != null) { c.siblings.Add(renderer); renderer.siblings.Add(c); }
            live.Add(c);
            Send(c, "Awake");
            return c;
        }

        /// <summary>Destroys the component as the engine does: OnDestroy, then it is gone.</summary>
        public static void DestroyComponent(MonoBehaviour c)
        {
            if (!live.Remove(c)) return;
            Send(c, "OnDestroy");
            Object.Destroy(c);
        }

        /// <summary>Forgets the component without OnDestroy (a leak the finalizer has to clean up).</summary>
        public static void AbandonComponent(MonoBehaviour c) { live.Remove(c); }

        /// <summary>One engine frame: Update on every component, then LateUpdate.</summary>
        public static void Frame()
        {
            Time.frameCount++;
            foreach (MonoBehaviour c in live.ToArray()) Send(c, "Update");
            foreach (MonoBehaviour c in live.ToArray()) Send(c, "LateUpdate");
        }

        static void Send(MonoBehaviour c, string message)
        {
            MethodInfo m = c.GetType().GetMethod(message, BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic,
                                                 null, Type.EmptyTypes, null);
            if (m == null) return;
            try { m.Invoke(c, null); }
            catch (TargetInvocationException e) { throw e.InnerException; }
        }
    }
}
