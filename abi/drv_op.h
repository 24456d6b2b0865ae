// The operation codes the host passes to a driver's entry (DrvOp), with their
// names, and which codes pop strings, name a key or push a result string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum DrvOp : int32_t {
    Add = 1,
    Append = 4,
    AddLength = 51,
    AppendLength = 59,
    Close = 7,
    CopyOrRename0 = 9,
    CopyOrRename1 = 38,
    Create = 10,
    Empty = 13,
    AtEnd = 14,
    GetAt = 16,
    GetAtLength = 53,
    Lock = 20,
    LockWithTimeout = 21,
    Name = 23,
    Next = 24,
    Open = 25,
    Open2 = 48,
    Pointer = 27,
    Flush = 29,
    Put = 30,
    Previous = 31,
    Records = 32,
    Remove = 37,
    SetFirst = 41,
    SetAt = 43,
    Unlock = 50,
    Bytes = 52,
    PutAt = 54,
    PutAtLength = 55,
    Send = 60,
    Position = 61,
    ResetTo = 63,
    Reget = 66,
    SetProperty = 71,
    GetProperty = 72,
    CurrentKeyNumber = 73,
    Idle = 74,
    Clear = 82,
    SetKeyProperty = 85,
    GetKeyProperty = 86,
    EntryAddress = 91,
    NoOp92 = 92,
    NoOp93 = 93,
    MoreRecordsThan = 95,
};

struct DrvOpName {
    DrvOp code;
    std::string_view name;
};

inline constexpr DrvOpName kDrvOpNames[] = {
    {Add, "Add"},
    {Append, "Append"},
    {AddLength, "AddLength"},
    {AppendLength, "AppendLength"},
    {Close, "Close"},
    {CopyOrRename0, "CopyOrRename0"},
    {CopyOrRename1, "CopyOrRename1"},
    {Create, "Create"},
    {Empty, "Empty"},
    {AtEnd, "AtEnd"},
    {GetAt, "GetAt"},
    {GetAtLength, "GetAtLength"},
    {Lock, "Lock"},
    {LockWithTimeout, "LockWithTimeout"},
    {Name, "Name"},
    {Next, "Next"},
    {Open, "Open"},
    {Open2, "Open2"},
    {Pointer, "Pointer"},
    {Flush, "Flush"},
    {Put, "Put"},
    {Previous, "Previous"},
    {Records, "Records"},
    {Remove, "Remove"},
    {SetFirst, "SetFirst"},
    {SetAt, "SetAt"},
    {Unlock, "Unlock"},
    {Bytes, "Bytes"},
    {PutAt, "PutAt"},
    {PutAtLength, "PutAtLength"},
    {Send, "Send"},
    {Position, "Position"},
    {ResetTo, "ResetTo"},
    {Reget, "Reget"},
    {SetProperty, "SetProperty"},
    {GetProperty, "GetProperty"},
    {CurrentKeyNumber, "CurrentKeyNumber"},
    {Idle, "Idle"},
    {Clear, "Clear"},
    {SetKeyProperty, "SetKeyProperty"},
    {GetKeyProperty, "GetKeyProperty"},
    {EntryAddress, "EntryAddress"},
    {NoOp92, "NoOp92"},
    {NoOp93, "NoOp93"},
    {MoreRecordsThan, "MoreRecordsThan"},
};

// The code lists of the entry's steps. Codes without a name here are ones
// neither driver implements (they end with 80), but the entry still pops their
// strings and takes their key argument, as the host pushed them.
namespace drv_op_detail {
template <std::size_t N>
constexpr bool listed(int32_t code, const int32_t (&codes)[N]) {
    for (int32_t listedCode : codes)
        if (listedCode == code) return true;
    return false;
}
}  // namespace drv_op_detail

// clang-format off
// Codes whose string A the entry pops.
inline constexpr int32_t kCodesPoppingStringA[] = {
    5, CopyOrRename0, 34, CopyOrRename1, Send, ResetTo, 64, Reget, 67, SetProperty, GetProperty,
    78, 79, SetKeyProperty, GetKeyProperty, 88, 89, 90};
// Codes that pop string B as well.
inline constexpr int32_t kCodesPoppingStringB[] = {34, SetProperty, 78, SetKeyProperty};
// Codes whose first extra argument is a Drv_KeyDecl.
inline constexpr int32_t kCodesTakingAKey[] = {
    5, 6, 15, 17, 28, 33, 34, 42, 44, 45, 46, 47, 57, 62, 64, 67, SetKeyProperty, GetKeyProperty,
    89};
// Codes that hand a result string back on the host's string stack.
inline constexpr int32_t kCodesPushingResult[] = {
    Name, Send, Position, 62, GetProperty, 79, GetKeyProperty};
// File-level codes that discard a stale block before they run.
inline constexpr int32_t kCodesDiscardingStaleBlock[] = {
    Close, CopyOrRename0, Create, Name, Open, Remove, CopyOrRename1, Open2, Send, SetProperty, 78,
    SetKeyProperty, 88, 89, 90};
// clang-format on

constexpr bool popsStringA(int32_t code) {
    return drv_op_detail::listed(code, kCodesPoppingStringA);
}
constexpr bool popsStringB(int32_t code) {
    return drv_op_detail::listed(code, kCodesPoppingStringB);
}
constexpr bool isKeyScoped(int32_t code) {
    return drv_op_detail::listed(code, kCodesTakingAKey);
}
constexpr bool pushesResult(int32_t code) {
    return drv_op_detail::listed(code, kCodesPushingResult);
}
constexpr bool discardsStaleBlock(int32_t code) {
    return drv_op_detail::listed(code, kCodesDiscardingStaleBlock);
}
