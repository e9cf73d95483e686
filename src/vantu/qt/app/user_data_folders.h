#pragma once

#include <QString>

// The per-user data folder at start: seeds "Colors", "Brushes", "Gradients" and "Documents"
// from the resources folder, renews "Documents" when it lacks this version's manual, makes
// "Data", moves the old gallery configuration into it and deletes the obsolete "Splash".
// An existing folder is never merged or refreshed: what the artist changed stays.
//
// Nothing here stops the start. A data folder that cannot be made or written, and a default
// folder missing from the resources, each get one line on standard error, so that presets,
// swatches and the crash-recovery copy are not lost without a word.
class PrepareUserDataFolders
{
public:
    PrepareUserDataFolders();
    // The same with the defaults taken from another folder than GetResourcesFolder().
    explicit PrepareUserDataFolders(QString const& resourcesFolder);

    // Copies the default folder of that name unless the data folder already has it.
    void CopyDefaultFolder(QString const& name);
    // Deletes the folder and everything in it; true when it is gone. A link (the folder itself
    // or anything inside) is removed as a link: nothing outside the folder is touched.
    bool RemoveFolderRecursively(QString const& path);
    // Moves one file inside the data folder (paths relative to it); an existing target wins.
    void MoveDataFile(QString const& from, QString const& to);

private:
    void CheckDataLocation();

    QString mResourcesFolder;
};
