// SPDX-License-Identifier: Apache-2.0
/* The floor of the toolkit stack: the least a GTK 3 + ayatana tray program
 * costs. One indicator with a one-item menu, the main loop, nothing else.
 * bench/idle-cost measures Pelkora against it. */
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

static void on_quit(GtkMenuItem *item, gpointer data) {
  (void)item;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  AppIndicator *indicator =
      app_indicator_new("floor_tray", "dialog-information", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  GtkWidget *menu = gtk_menu_new();
  GtkWidget *quit = gtk_menu_item_new_with_label("Quit");
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit), NULL);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  gtk_main();
  g_object_unref(indicator);
  return 0;
}
