// SPDX-License-Identifier: Apache-2.0
#include "app/messages.h"

namespace app::messages {

// Starts from the address and appends a space and the text for each filled part, so the title has
// no trailing or doubled spaces. With country "X", an empty province and city "Y", the result is
// the address followed by " X Y".
std::string PublicTitle(std::string_view address, const ipquery::IPInfo& info) {
  std::string title(address);
  for (const std::string* part : {&info.Data.Country, &info.Data.Province, &info.Data.City, &info.Data.ISP}) {
    if (!part->empty()) title += " " + *part;
  }
  return title;
}

std::string ToolTooltip(std::string_view toolName) { return std::string(toolName) + " IP 地址"; }

std::string PrivateTitle(std::string_view address) { return "📍 " + std::string(address) + " (内网)"; }

// Unlike PublicTitle, this keeps the separators around empty parts: an empty province leaves two
// spaces between country and city.
Notice PublicAddress(std::string_view address, const ipquery::IPInfo& info) {
  return {"检测到 IP", "IP：" + std::string(address) + "\n国家省份城市：" + info.Data.Country + " " +
                           info.Data.Province + " " + info.Data.City + "\n运营商：" + info.Data.ISP};
}

Notice PrivateAddress(std::string_view address, bool ipv6) {
  return {ipv6 ? "检测到 IPv6" : "检测到 IP", std::string(address) + "\n内网地址"};
}

Notice LookupFailed(std::string_view address) { return {"查询失败", std::string(address) + "\n网络错误"}; }

Notice Copied(std::string_view address) { return {"已复制", "IP 地址已复制到剪贴板\n" + std::string(address)}; }

Notice CopyFailed() { return {"错误", "复制失败"}; }

Notice AutoStartMustMoveFirst() {
  return {"错误",
          "Pelkora 正从 macOS 的临时副本运行，登录时找不到它。请在访达中将 Pelkora 拖到“应用程序”文件夹"
          "（已在其中的，先拖到桌面再拖回），重新打开 Pelkora 后再开启开机启动。"};
}

Notice AutoStartMustOpenFirst() {
  return {"错误", "macOS 尚未允许打开 Pelkora。请在访达中按住 Control 键点按 Pelkora，选择“打开”，再开启开机启动。"};
}

// `enable` is the change that was attempted, not the state start at login is in now.
Notice AutoStartFailed(bool enable) { return {"错误", enable ? "设置开机启动失败" : "关闭开机启动失败"}; }

Notice AutoStartDone(bool enable) { return {"成功", enable ? "已设置开机启动" : "已关闭开机启动"}; }

Notice AutoStartNeedsApproval() {
  return {"开机启动未生效",
          "Pelkora 已在“系统设置 › 通用 › 登录项”中被关闭。请在已打开的设置中重新允许 Pelkora，它才会在登录时启动。"};
}

Notice ClipboardMayAsk() {
  return {"剪贴板访问",
          "macOS 可能在每次复制后询问是否允许 Pelkora 读取剪贴板。要一直允许，请在 系统设置 › 隐私与安全性 › "
          "从其他 App 粘贴 中将 Pelkora 设为“允许”。"};
}

// The line break is part of the text because WriteLine adds none.
std::string ClickLine(std::string_view report) { return "通知按钮点击: " + std::string(report) + "\n"; }

std::string NotifierInitFailed(std::string_view why) {
  return "Failed to initialize notifier: " + std::string(why) + "\n";
}

std::string ServiceNotInstalled() {
  return "pelkora: pelkora-service or its data is not installed with this program; lookups are off\n";
}

std::string AlreadyRunning() { return "pelkora: Pelkora already runs in this session; this start ends\n"; }

std::string AutoStartNotFollowed(std::string_view why) {
  return "pelkora: the login item still starts the app where it was before: " + std::string(why) + "\n";
}

std::string PageNotOpened(std::chrono::milliseconds patience, std::string_view url) {
  // Whole seconds are shortened and anything else stays in milliseconds, so the division never
  // drops a remainder: 5000 gives "5 s", 1500 gives "1500 ms".
  const std::string wait = patience.count() % 1000 == 0 ? std::to_string(patience.count() / 1000) + " s"
                                                        : std::to_string(patience.count()) + " ms";
  return "pelkora: pelkora-service was not ready within " + wait + "; " + std::string(url) + " was not opened\n";
}

void WriteLine(std::FILE* out, std::string_view line) {
  // Must come before flockfile, which needs a real stream.
  if (out == nullptr) return;
  // Holds the stream's lock across both the write and the flush, so another thread's output cannot
  // land between them. A return added below must release it first.
  flockfile(out);
  // The length is passed because a string_view need not end in a null character.
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  funlockfile(out);
}

}  // namespace app::messages
