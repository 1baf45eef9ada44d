#pragma once
// The codes of the message catalogue by name. The number of each is the one the operator sees
// ("№1028") and the one other informer tools use for the same condition, so none may change.
#include <cstdint>
#include <iosfwd>

namespace korvis::messages {

enum class MesCode : int32_t {
    None = 0,  // no condition: what a step that succeeded returns

    AlarmSignal = 1001,
    InformationNotSaved = 1002,
    FolderNotFound = 1003,
    FolderNotCreated = 1004,
    FileNotFound = 1005,
    FileCreateError = 1006,
    FileExists = 1007,
    BadFileStructure = 1008,
    StopUsedInRoutes = 1009,
    BadTemplateTextLength = 1019,
    RouteAlreadyInGroup = 1020,
    BadTemplateName = 1021,
    TemplateNameTaken = 1022,
    NoTemplates = 1023,
    NoNameCannotSave = 1024,
    GroupAlreadyListed = 1025,
    NoGroup = 1026,
    ConfigFileNotFound = 1027,
    NoRouteFile = 1028,
    StopTemplateNotFound = 1029,
    NoVoiceFile = 1030,
    WrongInformerType = 1031,
    WrongStandardWord = 1032,
    NoNextStop = 1033,
    NoCurrentStop = 1034,
    VoiceFileFromFuture = 1035,
    ConfiguredPortUnavailable = 1040,
    NoLinkWithInformer = 1041,
    MovementLogReadError = 1042,
    NoMovementLogOrRoutes = 1043,
    BadMovementLogPoint = 1044,
    AskClearMovementLog = 1045,
    MovementLogClearError = 1046,
    UnsavedChanges = 1070,
    GpsRouteNotFound = 1080,
    GpsRouteChanged = 1081,
    GpsBadFileFormat = 1082,

    FileReadError = 2001,
    FileWriteError = 2002,
    BadPredictor = 2003,
    BadTreeSize = 2004,
    UnsupportedSampleRate = 2005,
    InformerOutOfMemory = 2007,
    CannotOpenInput = 2008,
    CannotCreateOutput = 2009,
    BadSoundFormat = 2010,
    NoUnpacker = 2011,
    NotEnoughInformerMemory = 2012,
    PortTimeout = 2013,
    HardwareError = 2014,
    SerialTransferError = 2015,
    ProgrammerError = 2016,
    DataMemoryNotErased = 2017,
    AddressOutOfRange = 2018,
    DataMemoryWriteError = 2019,
    SerialPortSilent = 2020,
    TableSegmentFull = 2021,
    GroupCompareError = 2022,
    SoundFileHasLoops = 2023,
    UnsupportedSoundFormat = 2024,
    NoSoundFileGiven = 2025,
    NoStopGiven = 2026,
    ConversionStreamError = 2050,
    StreamHeaderError = 2051,
    ConversionError = 2052,
    CannotConvert = 2053,
    CannotConvertToFormat = 2054,

    InternalError = 1000,
    UnknownMessage = -1,
};

// The catalogue number of a code, as shown and as stored where a number is kept.
constexpr int32_t MesNumber(MesCode code) { return static_cast<int32_t>(code); }

// Writes the number (test failures and logs show codes as the operator sees them).
std::ostream& operator<<(std::ostream& out, MesCode code);

}  // namespace korvis::messages
