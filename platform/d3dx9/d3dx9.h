#pragma once
// D3DX9-shaped helpers: a reference-counted byte buffer and the assembler of
// vertex-shader (vs_1_1, vs_2_0, vs_2_x) and pixel-shader (ps_1_1) text into
// the Direct3D 9 shader token stream the device accepts.
//
// Token stream layout (all tokens 32-bit, little-endian DWORDs):
//   version   0xFFFE0000 | major << 8 | minor (vertex), 0xFFFF.... (pixel)
//   instr     bits 0-15 opcode, 16-23 opcode control, 24-27 count of the
//             following tokens (shader model 2 and later only, else 0),
//             bit 30 co-issue (pixel 1.x '+')
//   dest      bit 31 set, 0-10 number, 11-12 type bits 3-4, 13 relative,
//             16-19 write mask, 20-23 result modifier, 24-27 shift scale,
//             28-30 type bits 0-2
//   source    as dest, but 16-23 swizzle (two bits per component, x lowest)
//             and 24-27 source modifier; on shader model 2 and later a
//             relative source is followed by the address-register token
//   end       0x0000FFFF
#include "platform/d3d9/d3d9.h"

namespace d3d9 {

// Flags accepted by D3DXAssembleShader; the assembler checks syntax and
// register ranges whatever the flags say, so they change nothing here.
constexpr DWORD D3DXSHADER_DEBUG = 0x1;
constexpr DWORD D3DXSHADER_SKIPVALIDATION = 0x2;
constexpr DWORD D3DXSHADER_SKIPOPTIMIZATION = 0x4;

// Malformed shader text.
constexpr HRESULT D3DXERR_INVALIDDATA = MakeHResult(0x88760B59u);

struct D3DXMACRO {
  const char* Name;
  const char* Definition;
};

// Include handler; the assembler reads no include files, so any "#include"
// in the text is an error whether a handler is given or not.
class ID3DXInclude;

class ID3DXBuffer : public IUnknown {
 public:
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;
};

// A zero-filled buffer of `size` bytes with one reference.
HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);

// Assembles `srcDataLen` bytes of `srcData` (reading stops early at a NUL).
// `defines` is an array ended by a null Name; each name is replaced as a
// whole word by its definition. On success *shader holds the tokens (ending
// with the end token) and D3D_OK is returned. On failure *shader is null,
// D3DXERR_INVALIDDATA (or D3DERR_INVALIDCALL for bad arguments) is
// returned and, when errorMsgs is given, it receives a NUL-terminated text
// of the form "(line N): error: ...". errorMsgs is null on success.
HRESULT D3DXAssembleShader(const char* srcData, UINT srcDataLen, const D3DXMACRO* defines,
                           ID3DXInclude* include, DWORD flags, ID3DXBuffer** shader,
                           ID3DXBuffer** errorMsgs);

}  // namespace d3d9
