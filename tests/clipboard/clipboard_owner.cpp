// SPDX-License-Identifier: Apache-2.0
// A clipboard owner for tests, as a password manager would be one: it offers
// a text and, unless the hint value is "-", the password-manager hint target
// with that value. It prints "ready" once it owns the clipboard and "asked
// <target>" for every target it is asked for, and ends when another owner
// takes the clipboard.
//
//   clipboard_owner <hint value or -> <text>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

enum Info : guint { kText = 1, kHint = 2 };

std::string g_text;
std::string g_hint;

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer) {
  const GdkAtom target = gtk_selection_data_get_target(selection);
  gchar* name = gdk_atom_name(target);
  std::printf("asked %s\n", name);
  std::fflush(stdout);
  g_free(name);
  if (info == kHint) {
    gtk_selection_data_set(selection, target, 8, reinterpret_cast<const guchar*>(g_hint.data()),
                           static_cast<gint>(g_hint.size()));
  } else {
    gtk_selection_data_set_text(selection, g_text.c_str(), static_cast<gint>(g_text.size()));
  }
}

void lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: clipboard_owner <hint value or -> <text>\n");
    return 2;
  }
  const std::string hint = argv[1];
  g_text = argv[2];
  gtk_init(nullptr, nullptr);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(targets, kText);
  if (hint != "-") {
    g_hint = hint;
    gtk_target_list_add(targets, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0, kHint);
  }
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &count);
  const gboolean owned = gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), table,
                                                     static_cast<guint>(count), provide, lost, nullptr);
  gtk_target_table_free(table, count);
  gtk_target_list_unref(targets);
  if (!owned) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
