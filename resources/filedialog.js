// The web UI's file-dialog requests and the answers it gets back.
.pragma library
.import "filepaths.js" as FilePaths

var optionKeys = ["title", "selectExisting", "selectFolder", "selectMultiple",
                  "nameFilters", "selectedNameFilter", "data"];

function defaultOptions() {
    return {
        title: "Please choose",
        selectExisting: true,
        selectFolder: false,
        selectMultiple: false,
        nameFilters: [],
        selectedNameFilter: "",
        data: null
    };
}

function isStringList(v) {
    if (!Array.isArray(v))
        return false;
    for (var i = 0; i < v.length; ++i)
        if (typeof v[i] !== "string")
            return false;
    return true;
}

var validators = {
    title: function(v) { return typeof v === "string"; },
    selectExisting: function(v) { return typeof v === "boolean"; },
    selectFolder: function(v) { return typeof v === "boolean"; },
    selectMultiple: function(v) { return typeof v === "boolean"; },
    nameFilters: isStringList,
    selectedNameFilter: function(v) { return typeof v === "string"; },
    data: function(v) { return true; }
};

// The seven settings of a request: each own key of `args`, every other key at
// its default. Null when `args` is not a map or a value has the wrong type, so
// that a bad request changes nothing rather than half the dialog.
function optionsFrom(args) {
    if (typeof args !== "object" || args === null || Array.isArray(args))
        return null;
    var options = defaultOptions();
    for (var i = 0; i < optionKeys.length; ++i) {
        var key = optionKeys[i];
        if (!Object.prototype.hasOwnProperty.call(args, key))
            continue;
        if (!validators[key](args[key]))
            return null;
        options[key] = args[key];
    }
    return options;
}

function applyOptions(dialog, options) {
    for (var i = 0; i < optionKeys.length; ++i)
        dialog[optionKeys[i]] = options[optionKeys[i]];
}

function plainList(list) {
    var out = [];
    if (list)
        for (var i = 0; i < list.length; ++i)
            out.push(String(list[i]));
    return out;
}

// The request's settings as the dialog holds them now.
function settingsOf(dialog) {
    return {
        title: dialog.title,
        selectExisting: dialog.selectExisting,
        selectFolder: dialog.selectFolder,
        selectMultiple: dialog.selectMultiple,
        nameFilters: plainList(dialog.nameFilters),
        selectedNameFilter: dialog.selectedNameFilter,
        data: dialog.data === undefined ? null : dialog.data
    };
}

function selectedAnswer(dialog, platformName) {
    var answer = settingsOf(dialog);
    answer.files = FilePaths.selectedPaths(dialog.fileUrls, platformName);
    return answer;
}

function rejectedAnswer(dialog) {
    return settingsOf(dialog);
}

// The answer to a request refused for its settings: the dialog's settings,
// which the request did not change, with the request's own data, so the web
// UI can match the answer to it.
function refusedAnswer(dialog, args) {
    var answer = settingsOf(dialog);
    var own = typeof args === "object" && args !== null && !Array.isArray(args)
            && Object.prototype.hasOwnProperty.call(args, "data");
    answer.data = own && args.data !== undefined ? args.data : null;
    return answer;
}
