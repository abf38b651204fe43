/*
 * Holds the wording of the preferences as compile-time pairs of English and Turkish. A caller
 * hands one constant and the current language to text(), which asks isTurkish for the side and
 * converts it to a QString. The constants keep no state and know nothing of the widgets that show
 * them, so a change of language takes effect only when the texts are fetched again.
 */
#pragma once

#include <QString>

#include "shared/models/AppLanguage.h"

namespace glimmora::prefs {

// One text of the preferences in both of its languages.
struct BilingualText {
  // The table fills this struct by position, English first. Two swapped strings would still
  // compile and show each text in the wrong language.
  const char* english;
  // Both members are read as UTF-8, so the Turkish letters depend on the literals being encoded
  // that way.
  const char* turkish;
};

// Turkish exactly when the language's locale identifier is "tr".
bool isTurkish(AppLanguage language);
// Makes a new string at each call, so the result does not depend on the entry afterwards.
QString text(const BilingualText& entry, AppLanguage language);

// The bilingual texts of the preferences window, in one table.
namespace texts {
// The tab titles are read by label(), one for each PrefsTab value, including the two tabs that the
// bar does not offer. Being inline, each constant is a single object however many sources include
// the header.
inline constexpr BilingualText tabGeneral{"General", "Genel"};
inline constexpr BilingualText tabScreenshot{"Screenshot", "Ekran Görüntüsü"};
inline constexpr BilingualText tabShortcuts{"Shortcuts", "Kısayollar"};
inline constexpr BilingualText tabRecording{"Recording", "Kayıt"};
inline constexpr BilingualText tabCamera{"Camera", "Kamera"};
inline constexpr BilingualText tabAbout{"About", "Hakkında"};

inline constexpr BilingualText permissionsHeader{"Permissions", "İzinler"};
inline constexpr BilingualText systemHeader{"System", "Sistem"};
inline constexpr BilingualText languageHeader{"Language", "Dil"};
inline constexpr BilingualText storageHeader{"Storage", "Depolama"};
inline constexpr BilingualText behaviorHeader{"Behavior", "Davranış"};
inline constexpr BilingualText screenRecordingTitle{"Screen Recording", "Ekran Kaydı"};
inline constexpr BilingualText screenRecordingDescription{"Required for capturing your screen",
                                                          "Ekranınızı yakalamak için gerekli"};
inline constexpr BilingualText launchAtStartup{"Launch at system startup", "Sistem başlangıcında başlat"};
inline constexpr BilingualText appLanguage{"App Language", "Uygulama Dili"};
inline constexpr BilingualText saveLocation{"Save Location", "Kaydetme Konumu"};
inline constexpr BilingualText change{"Change...", "Değiştir..."};
inline constexpr BilingualText limitScreenshots{"Limit stored screenshots",
                                                "Saklanan ekran görüntülerini sınırla"};
// This and screenshotsSuffix are two halves of one sentence around a number: "Keep last 20
// screenshots" and "Son 20 ekran görüntüsünü sakla". The Turkish verb comes at the end, so the
// halves do not match one to one and have to be changed together.
inline constexpr BilingualText keepLast{"Keep last", "Son"};
inline constexpr BilingualText screenshotsSuffix{"screenshots", "ekran görüntüsünü sakla"};
inline constexpr BilingualText showNotification{"Show notification after capture",
                                                "Yakalamadan sonra bildirim göster"};
inline constexpr BilingualText showThumbnail{"Show thumbnail preview after capture",
                                             "Yakalamadan sonra küçük önizleme göster"};
inline constexpr BilingualText maxStacked{"Max stacked thumbnails", "Maksimum üst üste önizleme"};
inline constexpr BilingualText copyToClipboard{"Copy to clipboard automatically",
                                               "Otomatik olarak panoya kopyala"};
inline constexpr BilingualText playSound{"Play capture sound", "Yakalama sesini çal"};
inline constexpr BilingualText sendUsageData{"Send usage data", "Kullanım verisi gönder"};
// Adjacent literals are joined without a separator, so the space that ends a piece is what keeps
// two words apart. The caption tells users what is sent, so a change to that data needs a change
// here in both languages.
inline constexpr BilingualText usageDataCaption{
    "Anonymous usage statistics (open screen, version, platform, language, display size, random install ID). "
    "No screenshots, file names or other content are sent.",
    "Anonim kullanım istatistikleri (açık ekran, sürüm, platform, dil, ekran boyutu, rastgele kurulum "
    "kimliği). Ekran görüntüsü, dosya adı veya başka içerik gönderilmez."};
inline constexpr BilingualText select{"Select", "Seç"};
inline constexpr BilingualText folderRefusedTitle{"The folder cannot be used", "Bu klasör kullanılamıyor"};
// Promises that the previous folder stays in use, so it fits only where a refused choice leaves
// the stored location as it was.
inline constexpr BilingualText folderRefusedMessage{
    "Glimmora cannot create or write to this folder. Screenshots are still saved to the previous folder.",
    "Glimmora bu klasörü oluşturamıyor veya bu klasöre yazamıyor. Ekran görüntüleri önceki klasöre "
    "kaydedilmeye devam ediyor."};

// A recording refused because another shortcut has the combination: the combination, then that
// shortcut's title.
inline constexpr BilingualText shortcutUsedBy{"%1 is already used by “%2”.",
                                              "%1 zaten “%2” tarafından kullanılıyor."};

inline constexpr BilingualText granted{"Granted", "Verildi"};
inline constexpr BilingualText openSettings{"Open Settings", "Ayarları Aç"};

inline constexpr BilingualText installAndRestart{"Install and Restart", "Kur ve Yeniden Başlat"};
inline constexpr BilingualText checkForUpdates{"Check for Updates", "Güncellemeleri Denetle"};
inline constexpr BilingualText autoCheck{"Check for updates automatically",
                                         "Güncellemeleri otomatik denetle"};
// From here to notWritable the texts report the course or the outcome of an update, each as a
// complete message that needs no inserted values.
inline constexpr BilingualText checking{"Checking for updates...", "Güncellemeler denetleniyor..."};
inline constexpr BilingualText upToDate{"Glimmora is up to date.", "Glimmora güncel."};
inline constexpr BilingualText updateAvailable{"Update available", "Güncelleme mevcut"};
inline constexpr BilingualText installing{"Installing update...", "Güncelleme kuruluyor..."};
inline constexpr BilingualText unreachable{"Could not reach the update server.",
                                           "Güncelleme sunucusuna ulaşılamadı."};
// Kept apart from upToDate: here a newer version was found, but nothing that this system can
// install.
inline constexpr BilingualText noPackage{"An update exists but has no package for this system.",
                                         "Güncelleme var ancak bu sistem için paket yok."};
// States that nothing was installed, so it fits only a failure found before the installation
// begins.
inline constexpr BilingualText verification{"The update could not be verified and was not installed.",
                                            "Güncelleme doğrulanamadı, kurulmadı."};
inline constexpr BilingualText installFailed{"The update could not be installed.", "Güncelleme kurulamadı."};
// Unlike installFailed, this names a cause that users can remove themselves and tells them how.
inline constexpr BilingualText notWritable{
    "Glimmora cannot replace itself in this folder. Move it to a folder you can write to.",
    "Glimmora bu klasörde kendini güncelleyemez. Yazabildiğiniz bir klasöre taşıyın."};
}  // namespace texts

}  // namespace glimmora::prefs
