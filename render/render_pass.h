#pragma once
// CRenderPass: one of the renderer's 23 render passes. A pass is an intrusive
// list of queued renderables (linked through CKRenderable::m_pNextInPass, so
// queuing allocates nothing) plus, for the two hierarchical kinds, ten buckets
// of children waiting to be placed after their parents. Each kind brings its
// render-state profile (Begin), its ordering rule (Add) and the per-object
// states Draw sets, compared with a pass state cache shared by all passes.
// Main thread only.

#include <cstdint>

class CKClock;
class CKRenderable;

// Engine render states of the passes go through these two (the engine's
// render-state interface); tests may watch them.
void RenderPassSetState(std::int32_t state, std::uint32_t value);
std::uint32_t RenderPassGetState(std::int32_t state);

// The states of a textured screen-space quad over the whole target: no depth
// test or write, no culling, no fog, clamped linear filtering, every alpha
// passing, texture raster = raster (may be null).
void RenderPassSetScreenQuadStates(const void* raster);

// Blend modes 0..3: (one, zero), (source alpha, inverse source alpha),
// (source alpha, one), (zero, inverse source colour).
void RenderPassSetBlendMode(std::uint32_t mode);

// The shared cache of per-object states.
struct RenderPassStateCache {
  std::uint32_t m_u32BlendMode;
  std::uint8_t m_u8DepthWrite;
  std::uint8_t m_u8AlphaTest;
  float m_fAlphaRef;
};
RenderPassStateCache* GetRenderPassStateCache();

inline constexpr std::uint32_t kRenderPassCount = 23;
inline constexpr std::uint32_t kRenderPassBuckets = 10;

class CRenderPass {
 public:
  enum class Order : std::uint8_t { Front, Sorted, Hierarchical };
  enum class Profile : std::uint8_t { Opaque, OpaqueAlphaTest, Blended, BlendedDepthAlphaTest, Translucent };
  // Per-object states of Draw.
  enum : std::uint8_t { kObjBlend = 1, kObjBlendSwitch = 2, kObjAlphaTest = 4, kObjDepthWrite = 8 };

  CRenderPass(Order order, Profile profile, std::uint8_t objectStates)
      : m_Order(order), m_Profile(profile), m_u8ObjectStates(objectStates) {}
  virtual ~CRenderPass() = default;
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block);

  virtual void Add(CKRenderable* renderable);
  // Unqueues everything without drawing.
  virtual void Clear();
  // Unlinks one queued object (an object destroyed before its pass drew it).
  void Remove(CKRenderable* renderable);
  virtual bool IsEmpty() const;
  virtual void Init();
  virtual void Release() {}
  // Sets the kind's render-state profile and records it in the cache.
  virtual void Begin();
  // Begin, then draws the queued objects in list order and empties the pass.
  virtual void Draw(CKClock* clock);

  CKRenderable* GetFirst() const { return m_pFirst; }
  Order GetOrder() const { return m_Order; }

 private:
  void InsertSorted(CKRenderable* renderable);
  void PlaceBuckets();
  void SetObjectStates(CKRenderable* renderable);

  CKRenderable* m_pFirst = nullptr;
  CKRenderable* m_apBuckets[kRenderPassBuckets] = {};
  std::uint8_t m_u8DepthTest = 1;
  Order m_Order;
  Profile m_Profile;
  std::uint8_t m_u8ObjectStates;
};

// Makes the 23 passes of the renderer's table (kinds by index), each Init'ed.
bool CreateRenderPasses(CRenderPass** passes);
void DestroyRenderPasses(CRenderPass** passes);
// Queues the object in the pass its render flags name; an index of 23 to 31
// names no pass and is refused (logged).
bool QueueInRenderPass(CRenderPass** passes, CKRenderable* renderable);
