#pragma once

#include <QString>

// What the application object needs of the main window: opening an artwork file. An empty
// name asks for the open-file dialog.
class ArtworkOpener
{
public:
    virtual ~ArtworkOpener() = default;
    virtual void OpenArtwork(QString filename) = 0;
};
